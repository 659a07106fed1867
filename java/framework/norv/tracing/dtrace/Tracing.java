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
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;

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
 * call over gets it through its {@link norv.tracing.dtrace.spi.ProbeFiring}.
 * While a probe is disabled its method costs one read of its flag and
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
     * name and then function, and its attribute groups, by the rules above.
     *
     * @throws NullPointerException when the interface is null
     * @throws IllegalArgumentException when the type is not an interface, it
     *         has a default method, a probe method does not return
     *         {@code void}, a name is empty, two probes share both function
     *         and probe name, override-equivalent methods disagree on their
     *         names, or two super-interfaces give different values of one
     *         annotation
     */
    public static DTraceProvider describe(Class<?> providerInterface) {
        Objects.requireNonNull(providerInterface, "providerInterface");
        if (!providerInterface.isInterface() || providerInterface.isAnnotation()) {
            throw new IllegalArgumentException("not a provider interface: " + providerInterface.getName());
        }
        List<Class<?>> lineage = lineage(providerInterface);
        // getMethods keeps an inherited method only where nothing more specific
        // overrides it, so what is left with one signature is override-equivalent.
        Map<List<Object>, List<Method>> bySignature = new LinkedHashMap<>();
        for (Method method : providerInterface.getMethods()) {
            if (method.isBridge() || method.isSynthetic() || Modifier.isStatic(method.getModifiers())
                    || isObjectMethod(method)) {
                continue;
            }
            if (method.isDefault()) {
                throw new IllegalArgumentException("a provider declares probes only, not default methods: " + method);
            }
            if (method.getReturnType() != void.class) {
                throw new IllegalArgumentException("probe method does not return void: " + method);
            }
            bySignature.computeIfAbsent(signature(method), key -> new ArrayList<>()).add(method);
        }

        List<DTraceProbe> probes = new ArrayList<>();
        Set<List<String>> descriptions = new HashSet<>();
        for (List<Method> equivalent : bySignature.values()) {
            equivalent.sort(Comparator.comparingInt(method -> lineage.indexOf(method.getDeclaringClass())));
            DTraceProbe probe = probeOf(equivalent.get(0));
            for (Method other : equivalent.subList(1, equivalent.size())) {
                DTraceProbe alike = probeOf(other);
                if (!alike.getProbeName().equals(probe.getProbeName())
                        || !alike.getFunctionName().equals(probe.getFunctionName())) {
                    throw new IllegalArgumentException(providerInterface.getName() + " inherits " + probe.getMethod()
                            + " as " + probe + " and " + other + " as " + alike + "; redeclare it in "
                            + providerInterface.getSimpleName() + " to name its probe");
                }
            }
            // The host tells probes apart by function and name alone.
            if (!descriptions.add(List.of(probe.getFunctionName(), probe.getProbeName()))) {
                throw new IllegalArgumentException("two probes named " + probe + " in "
                        + providerInterface.getName() + "; give one a @ProbeName");
            }
            probes.add(probe);
        }
        probes.sort(Comparator.comparing(DTraceProbe::getProbeName).thenComparing(DTraceProbe::getFunctionName));

        ProviderName providerName = inherited(providerInterface, ProviderName.class);
        Map<Class<? extends Annotation>, Attributes> groups = new HashMap<>();
        for (Class<? extends Annotation> group : Attributes.GROUPS) {
            Annotation declared = inherited(providerInterface, group);
            if (declared != null) {
                groups.put(group, Attributes.of(declared));
            }
        }
        return new DTraceProvider(
                providerName == null ? providerInterface.getSimpleName() : nonEmpty(providerName.value(), providerInterface),
                probes.toArray(new DTraceProbe[0]), groups);
    }

    private static DTraceProbe probeOf(Method method) {
        ProbeName probeName = method.getAnnotation(ProbeName.class);
        FunctionName functionName = method.getAnnotation(FunctionName.class);
        return new DTraceProbe(method, functionName == null ? "" : functionName.value(),
                probeName == null ? method.getName() : nonEmpty(probeName.value(), method));
    }

    /** A method's name and parameter types: what override-equivalence compares. */
    private static List<Object> signature(Method method) {
        List<Object> signature = new ArrayList<>();
        signature.add(method.getName());
        signature.addAll(Arrays.asList(method.getParameterTypes()));
        return signature;
    }

    private static boolean isObjectMethod(Method method) {
        try {
            Object.class.getMethod(method.getName(), method.getParameterTypes());
            return true;
        } catch (NoSuchMethodException notObjects) {
            return false;
        }
    }

    /** The interface and all its super-interfaces, depth first in declaration order, each once. */
    private static List<Class<?>> lineage(Class<?> type) {
        List<Class<?>> lineage = new ArrayList<>();
        addLineage(type, lineage);
        return lineage;
    }

    private static void addLineage(Class<?> type, List<Class<?>> lineage) {
        if (lineage.contains(type)) {
            return;
        }
        lineage.add(type);
        for (Class<?> parent : type.getInterfaces()) {
            addLineage(parent, lineage);
        }
    }

    /**
     * The annotation on the interface, else the one its super-interfaces give,
     * each resolved the same way; a super-interface's value yields to that of
     * one of its own sub-interfaces. Null when none has it.
     */
    private static <A extends Annotation> A inherited(Class<?> type, Class<A> annotationType) {
        A own = type.getAnnotation(annotationType);
        if (own != null) {
            return own;
        }
        Map<Class<?>, A> fromParents = new LinkedHashMap<>();
        for (Class<?> parent : type.getInterfaces()) {
            A fromParent = inherited(parent, annotationType);
            if (fromParent != null) {
                fromParents.put(parent, fromParent);
            }
        }
        fromParents.keySet().removeIf(parent -> fromParents.keySet().stream()
                .anyMatch(other -> other != parent && parent.isAssignableFrom(other)));
        A found = null;
        Class<?> foundOn = null;
        for (Map.Entry<Class<?>, A> candidate : fromParents.entrySet()) {
            if (found == null) {
                found = candidate.getValue();
                foundOn = candidate.getKey();
            } else if (!found.equals(candidate.getValue())) {
                throw new IllegalArgumentException(type.getName() + " inherits different @"
                        + annotationType.getSimpleName() + " from " + foundOn.getName() + " (" + found + ") and "
                        + candidate.getKey().getName() + " (" + candidate.getValue() + "); declare it on "
                        + type.getSimpleName());
            }
        }
        return found;
    }

    /**
     * Creates a provider: an implementation of the interface whose probe
     * methods fire their probe when it is enabled and otherwise return at
     * once, carrying the interface's {@link #describe description}. Its
     * {@code equals} and {@code hashCode} are those of identity.
     *
     * <p>The implementation is a final class generated for the interface, in
     * the interface's own package and class loader, defined through the
     * library: a disabled probe then costs one read of its flag, and an
     * enabled one hands numbers over unboxed. Where no class can be defined
     * there (the library is not loaded; the interface is in the bootstrap
     * loader, in the {@code java} package, hidden, in a sealed
     * package or in a named module that does not read this framework; its
     * loader does not see this framework or refuses the class) it is a
     * {@link Proxy}, and boxes every call. The provider's {@code toString}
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
                return ((ProxyProviderHandler) handler).gate.description;
            }
        }
        ProbeGate gate = GeneratedProviders.gateOf(provider);
        if (gate != null) {
            return gate.description;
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
     * values, and no provider may be given twice or share its name with
     * another. An exception that a provider's methods throw here reaches the
     * caller unchanged. Only then is the library asked, and it reads the
     * providers again as it builds the host's records.
     *
     * <p>The result is an inactive activation, with its
     * {@link Activation#inactiveReason() reason}, when no provider is given
     * (nothing is asked of the library), the library is not loaded, the host
     * cannot trace, or the host gives no handle. An exception that a
     * provider's methods throw while the library reads them reaches the caller
     * unchanged, and nothing is activated.
     *
     * @throws NullPointerException when the module name, the array or an
     *         element is null, or a provider gives a null as described above;
     *         the message names the value, such as
     *         {@code providers[1].getProbes()[0].getProbeName() returned null}
     * @throws IllegalArgumentException when an element is neither kind of
     *         provider, a provider is given twice, or two providers have the
     *         same name; or when the host refuses what it cannot publish (on
     *         the USDT host: a provider or probe name that a tracer cannot
     *         address, or a probe with more arguments than a probe takes),
     *         with a message that names the provider and the probe
     * @throws IllegalStateException when the host cannot publish the
     *         providers (on the USDT host: an object that can be loaded
     *         neither from its file nor from memory, or a process that
     *         already holds as many objects as it may); nothing of the
     *         activation stays registered
     * @throws OutOfMemoryError when the host runs out of memory on the way
     */
    public static Activation activate(String moduleName, Object... providers) {
        Objects.requireNonNull(moduleName, "moduleName");
        Objects.requireNonNull(providers, "providers");
        DTraceProvider[] descriptions = new DTraceProvider[providers.length];
        Map<String, Integer> named = new HashMap<>();
        for (int index = 0; index < providers.length; index++) {
            Object provider = Objects.requireNonNull(providers[index], "providers[" + index + "]");
            DTraceProvider description =
                    provider instanceof DTraceProvider ? (DTraceProvider) provider : providerOf(provider);
            for (int earlier = 0; earlier < index; earlier++) {
                if (descriptions[earlier] == description) {
                    throw new IllegalArgumentException("providers[" + earlier + "] and providers[" + index
                            + "] are the same provider, " + description.getProviderName());
                }
            }
            String name = checkedName(description, index);
            Integer sameName = named.putIfAbsent(name, index);
            if (sameName != null) {
                throw new IllegalArgumentException("providers[" + sameName + "] and providers[" + index
                        + "] are both named " + name + "; the host tells providers apart by name");
            }
            descriptions[index] = description;
        }
        InactiveReason inactive = null;
        long handle = 0;
        if (descriptions.length == 0) {
            inactive = InactiveReason.NO_PROVIDERS;
        } else if (!JVM.isLoaded()) {
            inactive = InactiveReason.LIBRARY_NOT_LOADED;
        } else if (!JVM.isSupported0()) {
            inactive = InactiveReason.HOST_CANNOT_TRACE;
        } else {
            handle = JVM.activate0(moduleName, descriptions);
            if (handle == 0) {
                inactive = InactiveReason.HOST_REFUSED_OR_NO_MEMORY;
            }
        }
        try {
            return new Activation(moduleName, descriptions, handle, inactive);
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
     * Reads every value of a provider that the host would receive, refusing a
     * null with the path to it, and returns the provider's name. A subclass
     * of DTraceProvider or DTraceProbe can return anything, so this is the
     * one place that sees what the library is about to see.
     */
    private static String checkedName(DTraceProvider provider, int index) {
        String where = "providers[" + index + "]";
        String name = returned(provider.getProviderName(), where + ".getProviderName()");
        DTraceProbe[] probes = returned(provider.getProbes(), where + ".getProbes()");
        for (int probeIndex = 0; probeIndex < probes.length; probeIndex++) {
            String probeWhere = where + ".getProbes()[" + probeIndex + "]";
            DTraceProbe probe = Objects.requireNonNull(probes[probeIndex], probeWhere + " is null");
            returned(probe.getFunctionName(), probeWhere + ".getFunctionName()");
            returned(probe.getProbeName(), probeWhere + ".getProbeName()");
            returned(probe.getMethod(), probeWhere + ".getMethod()");
        }
        for (Class<? extends Annotation> group : Attributes.GROUPS) {
            String groupName = "(" + group.getSimpleName() + ")";
            returned(provider.getNameStabilityFor(group), where + ".getNameStabilityFor" + groupName);
            returned(provider.getDataStabilityFor(group), where + ".getDataStabilityFor" + groupName);
            returned(provider.getDependencyClassFor(group), where + ".getDependencyClassFor" + groupName);
        }
        return name;
    }

    private static <T> T returned(T value, String call) {
        return Objects.requireNonNull(value, () -> call + " returned null");
    }

    private static String nonEmpty(String name, Object where) {
        if (name.isEmpty()) {
            throw new IllegalArgumentException("empty name on " + where);
        }
        return name;
    }
}
