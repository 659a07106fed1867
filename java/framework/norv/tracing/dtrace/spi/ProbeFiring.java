package norv.tracing.dtrace.spi;

import java.lang.reflect.Method;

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
 * <p>The framework calls {@link #fire} only after the library has reported
 * the probe enabled, so that a disabled probe costs that check alone and its
 * arguments are never looked at. Implementations are called from any thread.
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
}
