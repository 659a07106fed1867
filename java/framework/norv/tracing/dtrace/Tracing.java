package norv.tracing.dtrace;

import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.lang.annotation.Annotation;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import norv.tracing.dtrace.spi.ProbeFiring;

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
 * an absent one is {@link Attributes#DEFAULT}. Static methods are not probes;
 * default methods are refused, since a provider declares probes only.
 *
 * <p>{@link #newProvider} returns an implementation of the interface whose
 * probe methods fire their probe when it is enabled: a host VM that traces
 * probe methods by itself sees the call; a host that needs Java to hand the
 * call over gets it through its {@link norv.tracing.dtrace.spi.ProbeFiring}.
 * While a probe is disabled its method costs one check of the library and
 * leaves its arguments untouched. {@link #activate} registers providers with
 * the host under a module name. Where the library is not loaded or the host
 * cannot trace, activation yields an inactive {@link Activation} whose probes
 * all report disabled; nothing fails for want of tracing.
 *
 * <p>Every method may be called from any thread.
 */
public final class Tracing {
    private Tracing() {}

    /** Whether the library is loaded and the host VM can trace now. */
    public static boolean isSupported() {
        return JVM.isLoaded() && JVM.isSupported0();
    }

    /**
     * Describes a provider interface: its name, its probes ordered by probe
     * name and then function, and its attribute groups.
     *
     * @throws IllegalArgumentException when the type is not an interface, it
     *         has a default method, a probe method does not return
     *         {@code void}, a name is empty, or two probes share both function
     *         and probe name
     */
    public static DTraceProvider describe(Class<?> providerInterface) {
        if (!providerInterface.isInterface() || providerInterface.isAnnotation()) {
            throw new IllegalArgumentException("not a provider interface: " + providerInterface.getName());
        }
        List<DTraceProbe> probes = new ArrayList<>();
        Set<List<String>> descriptions = new HashSet<>();
        for (Method method : providerInterface.getMethods()) {
            if (method.isDefault()) {
                throw new IllegalArgumentException("a provider declares probes only, not default methods: " + method);
            }
            if (!Modifier.isAbstract(method.getModifiers())) {
                continue;
            }
            if (method.getReturnType() != void.class) {
                throw new IllegalArgumentException("probe method does not return void: " + method);
            }
            ProbeName probeName = method.getAnnotation(ProbeName.class);
            FunctionName functionName = method.getAnnotation(FunctionName.class);
            DTraceProbe probe = new DTraceProbe(method, functionName == null ? "" : functionName.value(),
                    probeName == null ? method.getName() : nonEmpty(probeName.value(), method));
            // The host tells probes apart by function and name alone.
            if (!descriptions.add(List.of(probe.getFunctionName(), probe.getProbeName()))) {
                throw new IllegalArgumentException("two probes named " + probe + " in "
                        + providerInterface.getName() + "; give one a @ProbeName");
            }
            probes.add(probe);
        }
        probes.sort(Comparator.comparing(DTraceProbe::getProbeName).thenComparing(DTraceProbe::getFunctionName));

        ProviderName providerName = providerInterface.getAnnotation(ProviderName.class);
        Map<Class<? extends Annotation>, Attributes> groups = new HashMap<>();
        for (Class<? extends Annotation> group : Attributes.GROUPS) {
            Annotation declared = providerInterface.getAnnotation(group);
            if (declared != null) {
                groups.put(group, Attributes.of(declared));
            }
        }
        return new DTraceProvider(
                providerName == null ? providerInterface.getSimpleName() : nonEmpty(providerName.value(), providerInterface),
                probes.toArray(new DTraceProbe[0]), groups);
    }

    /**
     * Creates a provider: an implementation of the interface whose probe
     * methods fire their probe when it is enabled and otherwise return at
     * once, carrying the interface's {@link #describe description}. Its
     * {@code equals} and {@code hashCode} are those of identity.
     *
     * @throws IllegalArgumentException as {@link #describe} does
     */
    public static <T> T newProvider(Class<T> providerInterface) {
        DTraceProvider description = describe(providerInterface);
        Object provider = Proxy.newProxyInstance(providerInterface.getClassLoader(),
                new Class<?>[] {providerInterface}, new ProviderHandler(description));
        return providerInterface.cast(provider);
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
            if (handler instanceof ProviderHandler) {
                return ((ProviderHandler) handler).description;
            }
        }
        throw new IllegalArgumentException("not a provider made by Tracing.newProvider: " + provider.getClass());
    }

    /**
     * Activates providers under a module name. Each element is a provider
     * from {@link #newProvider} or a {@link DTraceProvider}. The host sees all
     * of them or none.
     *
     * <p>When the library is not loaded, the host cannot trace or the host
     * refuses, the result is an inactive activation; in the first two cases
     * the providers are not read at all. An exception that a provider's
     * methods throw while the library reads them, or the
     * {@code NullPointerException} for a null they return, reaches the caller
     * unchanged, and nothing is activated.
     *
     * @throws NullPointerException when the module name, the array or an
     *         element is null
     * @throws IllegalArgumentException when an element is neither kind of
     *         provider
     */
    public static Activation activate(String moduleName, Object... providers) {
        Objects.requireNonNull(moduleName, "moduleName");
        Objects.requireNonNull(providers, "providers");
        DTraceProvider[] descriptions = new DTraceProvider[providers.length];
        for (int index = 0; index < providers.length; index++) {
            Object provider = Objects.requireNonNull(providers[index], "providers[" + index + "]");
            descriptions[index] = provider instanceof DTraceProvider ? (DTraceProvider) provider : providerOf(provider);
        }
        long handle = isSupported() ? JVM.activate0(moduleName, descriptions) : 0;
        return new Activation(moduleName, descriptions, handle);
    }

    private static String nonEmpty(String name, Object where) {
        if (name.isEmpty()) {
            throw new IllegalArgumentException("empty name on " + where);
        }
        return name;
    }

    /** Calls on a provider made by {@link #newProvider}. */
    private static final class ProviderHandler implements InvocationHandler {
        private static final Object[] NO_ARGUMENTS = {};

        final DTraceProvider description;

        ProviderHandler(DTraceProvider description) {
            this.description = description;
        }

        @Override
        public Object invoke(Object proxy, Method method, Object[] arguments) throws Throwable {
            if (method.getDeclaringClass() == Object.class) {
                switch (method.getName()) {
                    case "equals":
                        return proxy == arguments[0];
                    case "hashCode":
                        return System.identityHashCode(proxy);
                    default:
                        return "provider " + description;
                }
            }
            // A probe. Without a firing service the host VM traces the call by
            // itself, or nothing does. The check comes first so that a
            // disabled probe never has its arguments converted.
            ProbeFiring firing = FiringService.get();
            if (firing != null && JVM.isEnabled0(method)) {
                firing.fire(method, arguments == null ? NO_ARGUMENTS : arguments);
            }
            return null;
        }
    }
}
