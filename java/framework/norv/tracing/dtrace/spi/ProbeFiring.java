package norv.tracing.dtrace.spi;

import java.lang.reflect.Method;
import java.util.List;

/**
 * Fires probes for a host that needs Java to call it: a host module that
 * publishes activated probes to tracers of its own (for instance as USDT
 * probes) sees a probe method's call only when Java hands it over. A host VM
 * that traces probe methods by itself needs no implementation.
 *
 * <p>The framework looks for implementations once per process, with
 * {@link java.util.ServiceLoader} through its own class loader, when a probe
 * method of a provider from {@code Tracing.newProvider} is first called. The
 * first one whose {@link #isAvailable()} is true serves every probe for the
 * life of the process; one that fails to load or to answer is passed over.
 * With none available, probe calls do nothing. Implementations are listed in
 * {@code META-INF/services/norv.tracing.dtrace.spi.ProbeFiring} and need a
 * public constructor without parameters.
 *
 * <p>The framework fires a probe only after it has found it enabled, so that
 * a disabled probe costs that check alone and its arguments are never looked
 * at. The check is the library's, unless the implementation publishes each
 * activated provider's flags and sites with {@link #sites}: then the
 * framework reads the flags itself, without a native call, and fires through
 * the sites. Implementations are called from any thread; an exception they
 * throw never reaches the program that called the probe method.
 */
public interface ProbeFiring {
    /**
     * Whether this implementation can fire probes in this process; asked
     * once, before any {@link #fire}.
     */
    boolean isAvailable();

    /**
     * Fires the probe of a provider method with the arguments of the call.
     *
     * @param probe the provider interface's method, as activated
     * @param arguments the call's arguments, boxed; empty for none
     * @return whether a tracer's probe site was reached; false when the probe
     *         has been disabled since the check
     */
    boolean fire(Method probe, Object[] arguments);

    /**
     * Fires the probe of a provider method with arguments passed one by one,
     * for probes of at most six parameters, so that numbers need no boxing:
     * for the parameter at index i, {@code ri} holds the argument when its
     * type is a reference type, and otherwise {@code vi} holds it as a 64-bit
     * word (integral types sign-extended, {@code boolean} 1 or 0,
     * {@code char} zero-extended, {@code float} its raw bits zero-extended,
     * {@code double} its raw bits). The words and references of the absent
     * parameters are 0 and null.
     *
     * <p>The default boxes the arguments back and calls
     * {@link #fire(Method, Object[])}.
     *
     * @return as {@link #fire(Method, Object[])}
     */
    default boolean fire(Method probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5) {
        long[] words = {v0, v1, v2, v3, v4, v5};
        Object[] references = {r0, r1, r2, r3, r4, r5};
        Class<?>[] types = probe.getParameterTypes();
        Object[] arguments = new Object[Math.min(types.length, words.length)];
        for (int index = 0; index < arguments.length; index++) {
            PrimitiveKind kind = PrimitiveKind.of(types[index]);
            arguments[index] = kind != null ? kind.boxed(words[index]) : references[index];
        }
        return fire(probe, arguments);
    }

    /**
     * One provider of an activation as the host publishes it, its flags and
     * its sites; null when the host publishes none, and then the framework
     * asks the library whether a probe is enabled and fires through the
     * methods above. The default publishes none.
     *
     * @param handle the activation's handle, as the host gave it
     * @param provider the provider's index in the activation
     * @param probes the provider interface's methods of its probes, as
     *        activated: the sites' offsets, when there are sites, are as many
     */
    default ProviderSites sites(long handle, int provider, Method[] probes) {
        return null;
    }

    /**
     * The files in which a tracer finds the probes of an activation, for the
     * framework's log at {@code DEBUG}; empty where the host keeps none. The
     * default keeps none.
     *
     * @param handle the activation's handle, as the host gave it
     */
    default List<String> objects(long handle) {
        return List.of();
    }
}
