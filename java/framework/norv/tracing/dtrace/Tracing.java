package norv.tracing.dtrace;

import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.lang.annotation.Native;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Proxy;
import java.util.Objects;

/**
 * Declaring, creating and activating providers.
 *
 * <p>A provider is declared as an interface whose abstract methods are its
 * probes. Each probe method returns {@code void}; its parameters are the
 * probe's arguments. Names:
 * <ul>
 * <li>the provider: {@link ProviderName} on the interface, else the
 * interface's simple name;
 * <li>a probe: {@link ProbeName} on the method, else the method's name;
 * <li>a probe's function: {@link FunctionName} on the method, else empty.
 * </ul>
 * The five attribute annotations on the interface give the attribute groups;
 * an absent one is {@link Attributes#DEFAULT}.
 *
 * <p>Which methods are probes: every abstract method of the interface, its own
 * or inherited, except
 * <ul>
 * <li>static methods, and the bridge and synthetic methods a compiler adds
 * (a specialisation such as {@code interface Texts extends Events<String>}
 * declares its probes once, however many bridges it carries);
 * <li>redeclarations of {@code Object}'s {@code equals}, {@code hashCode} and
 * {@code toString}, which the provider answers itself.
 * </ul>
 * Default methods are refused, since a provider declares probes only.
 * Override-equivalent methods, such as {@code void p()} inherited from two
 * super-interfaces, are one probe; it is tied to the method of the
 * super-interface that comes first in declaration order, searched depth first.
 * When they disagree on {@link ProbeName} or {@link FunctionName}, the
 * interface must redeclare the method to settle it. A redeclared method is
 * named by its own annotations only, never by those of the method it
 * overrides.
 *
 * <p>The annotations on the interface itself ({@link ProviderName} and the
 * five attribute groups) are inherited, each on its own: an interface that
 * lacks one takes it from its super-interfaces, where a sub-interface's value
 * overrides that of the interfaces it extends. Two super-interfaces that give
 * different values, neither extending the other, are refused; the interface
 * must then declare that annotation itself.
 * {@code ProviderName} is inherited too, so a derived provider named by its
 * super-interface cannot be activated beside it without a name of its own.
 *
 * <p>{@link #newProvider} returns an implementation of the interface whose
 * probe methods fire their probe when it is enabled: a host VM that traces
 * probe methods by itself sees the call; a host that needs Java to hand the
 * call over gets it through its {@link norv.tracing.dtrace.spi.ProbeFiring};
 * a JFR recording that enables the probe's event records it
 * ({@code norv.tracing.dtrace.jfr}). While a probe is disabled its method
 * costs the reads of its flags and leaves its arguments untouched.
 * {@link #activate} registers providers with the host under a module name,
 * and with JFR. Where the library is not loaded or the host cannot trace,
 * activation yields an {@link Activation} that is inactive for the host,
 * whose probes only JFR enables; nothing fails for want of tracing.
 *
 * <p>Names and arguments must be ones a tracer can address, on every
 * machine, whether it traces or not, so that a program that starts without
 * tracing starts with it too: a provider or probe name must not be empty nor
 * hold {@code :}, whitespace, a quote ({@code "}, {@code '} or {@code `}),
 * {@code *}, {@code ?}, {@code \}, a control character or an unpaired
 * surrogate, and a probe takes at most {@value #MAX_ARGUMENTS} arguments. {@link #describe},
 * {@link #newProvider} and {@link #activate} refuse a provider that breaks
 * them with an {@code IllegalArgumentException} naming the provider and the
 * probe, such as {@code shop:order start: the probe name contains whitespace}.
 *
 * <p>Every method may be called from any thread.
 */
public final class Tracing {
    /**
     * The most arguments a probe method takes, as {@code sys/sdt.h} allows:
     * the USDT host passes those past the argument registers on the stack.
     * Its native code takes the limit from here.
     */
    @Native public static final int MAX_ARGUMENTS = 12;

    private Tracing() {}

    /**
     * Whether the library is loaded and the host VM can trace now. The first
     * call, or the first {@link #activate}, says once through
     * {@link System.Logger} (logger {@code norv.tracing.dtrace}, level
     * {@code INFO}) whether tracing is on, with the library and the host, or
     * why it is off and what to do about it.
     */
    public static boolean isSupported() {
        TracingReport.once();
        return isSupportedNow();
    }

    static boolean isSupportedNow() {
        return JVM.isLoaded() && JVM.isSupported0();
    }

    /**
     * Describes a provider interface: its name, its probes ordered by probe
     * name and then function, and its attribute groups, by the rules above.
     *
     * @throws NullPointerException when the interface is null
     * @throws IllegalArgumentException when the type is not an interface, it
     *         has a default method, a probe method does not return
     *         {@code void}, a name is empty, two probes share both function
     *         and probe name, override-equivalent methods disagree on their
     *         names, two super-interfaces give different values of one
     *         annotation, or the provider breaks a rule of the names and
     *         arguments above
     */
    public static DTraceProvider describe(Class<?> providerInterface) {
        Objects.requireNonNull(providerInterface, "providerInterface");
        DTraceProvider provider = ProviderDescriptions.describe(providerInterface);
        String refusal = ProbeRules.refusal(provider);
        if (refusal != null) {
            throw new IllegalArgumentException(refusal);
        }
        return provider;
    }

    /**
     * Creates a provider: an implementation of the interface whose probe
     * methods fire their probe when it is enabled and otherwise return at
     * once, carrying the interface's {@link #describe description}. Its
     * {@code equals} and {@code hashCode} are those of identity.
     *
     * <p>The implementation is a final class generated for the interface, in
     * the interface's own package and class loader (so in its module),
     * defined through the library, or without it through a lookup into the
     * package: a disabled probe then costs one read of its flag, and an
     * enabled one hands numbers over unboxed. An interface
     * in a named module that does not read this framework, or does not
     * export its package to it, gets a second class in its package that
     * makes the module do so, for this framework alone. Where no class can
     * be defined there (the interface is in the
     * bootstrap loader, in the {@code java} package, hidden, or in a sealed
     * package of the class path; its loader does not see this framework or
     * refuses the class; without the library, its module does not open its
     * package to this framework) it is a {@link Proxy}, and boxes every call. The provider's {@code toString}
     * says which: {@code (generated class ...)} or {@code (proxy: why)}.
     *
     * @throws NullPointerException when the interface is null
     * @throws IllegalArgumentException as {@link #describe} does, or when
     *         the interface is sealed (no class of the framework's may
     *         implement it)
     */
    public static <T> T newProvider(Class<T> providerInterface) {
        Objects.requireNonNull(providerInterface, "providerInterface");
        DTraceProvider description = describe(providerInterface);
        if (providerInterface.isSealed()) {
            throw new IllegalArgumentException("a sealed interface has no provider: only the classes it permits "
                    + "may implement it: " + providerInterface.getName());
        }
        return providerInterface.cast(GeneratedProviders.create(providerInterface, description));
    }

    /**
     * The description a provider from {@link #newProvider} carries.
     *
     * @throws IllegalArgumentException when the object did not come from
     *         {@link #newProvider}
     */
    public static DTraceProvider providerOf(Object provider) {
        Objects.requireNonNull(provider, "provider");
        if (Proxy.isProxyClass(provider.getClass())) {
            InvocationHandler handler = Proxy.getInvocationHandler(provider);
            if (handler instanceof ProxyProviderHandler) {
                return ((ProxyProviderHandler) handler).state.description;
            }
        }
        ProviderState state = GeneratedProviders.stateOf(provider);
        if (state != null) {
            return state.description;
        }
        throw new IllegalArgumentException("not a provider made by Tracing.newProvider: " + provider.getClass());
    }

    /**
     * Activates providers under a module name. Each element is a provider
     * from {@link #newProvider} or a {@link DTraceProvider}. The host sees all
     * of them or none.
     *
     * <p>First, on every machine whether it can trace or not, each provider is
     * read once and checked: its name, its probes, and each probe's name,
     * function and method must not be null, nor any of its fifteen attribute
     * values, no provider may be given twice or share its name with
     * another, and every name and probe must follow the rules above. An
     * exception that a provider's methods throw here reaches the caller
     * unchanged. Only then is the library asked, and it reads the providers
     * again as it builds the host's records.
     *
     * <p>The result is an inactive activation, with its
     * {@link Activation#inactiveReason() reason}, when no provider is given
     * (nothing is asked of the library), the library is not loaded, the host
     * cannot trace, the host gives no handle, or the host cannot publish the
     * providers for what the machine or the process lacks (on the USDT host:
     * an object that can be loaded neither from its file nor from memory, or
     * one more than the process may hold): what a machine lacks never
     * throws. That last is logged at {@code WARNING} through
     * {@link System.Logger} (logger {@code norv.tracing.dtrace}), once per
     * reason, however many activations fail for it. Either way JFR holds the
     * providers too where the JVM has it ({@link Activation#backends()}).
     * An exception that a provider's methods throw while the library or the
     * JFR backend reads them reaches the caller unchanged, and nothing is
     * activated.
     *
     * @throws NullPointerException when the module name, the array or an
     *         element is null, or a provider gives a null as described above;
     *         the message names the value, such as
     *         {@code providers[1].getProbes()[0].getProbeName() returned null}
     * @throws IllegalArgumentException when an element is neither kind of
     *         provider, a provider is given twice, two providers have the
     *         same name, or a provider breaks the rules of names and
     *         arguments (above), with a message that names the provider and
     *         the probe
     * @throws OutOfMemoryError when the host runs out of memory on the way
     */
    public static Activation activate(String moduleName, Object... providers) {
        Objects.requireNonNull(moduleName, "moduleName");
        Objects.requireNonNull(providers, "providers");
        DTraceProvider[] descriptions = ActivationChecks.checked(providers);
        if (descriptions.length > 0) {
            TracingReport.once();
            TracingReport.argumentTraps(descriptions);
        }
        InactiveReason inactive = null;
        String hostsWords = null;
        long handle = 0;
        if (descriptions.length == 0) {
            inactive = InactiveReason.NO_PROVIDERS;
        } else if (!JVM.isLoaded()) {
            inactive = InactiveReason.LIBRARY_NOT_LOADED;
        } else if (!JVM.isSupported0()) {
            inactive = InactiveReason.HOST_CANNOT_TRACE;
        } else {
            try {
                handle = JVM.activate0(moduleName, descriptions);
            } catch (IllegalStateException failure) {
                if (!raisedByTheHost(failure)) {
                    throw failure;
                }
                inactive = InactiveReason.HOST_COULD_NOT_PUBLISH;
                hostsWords = String.valueOf(failure.getMessage());
                TracingReport.notPublished(moduleName, descriptions, hostsWords);
            }
            if (handle == 0 && inactive == null) {
                inactive = InactiveReason.HOST_REFUSED_OR_NO_MEMORY;
            }
        }
        try {
            Activation activation = new Activation(moduleName, descriptions, handle, inactive, hostsWords);
            if (handle != 0) {
                TracingReport.activated(activation);
            }
            return activation;
        } catch (RuntimeException | Error unread) {
            // A provider that throws when its probes are read once more: the
            // handle would otherwise never be handed back.
            if (handle != 0) {
                JVM.dispose0(handle);
            }
            throw unread;
        }
    }

    /**
     * Whether the host raised this exception itself, rather than a
     * provider's method that the library called: the host's is made in
     * native code, so its stack starts at the native method. Without a stack
     * (a JVM told to keep none) it is taken for the host's, since a provider
     * has been read once already and did not throw then.
     */
    private static boolean raisedByTheHost(IllegalStateException failure) {
        StackTraceElement[] frames = failure.getStackTrace();
        return frames.length == 0 || (frames[0].isNativeMethod()
                && frames[0].getClassName().equals(JVM.class.getName())
                && frames[0].getMethodName().equals("activate0"));
    }
}
