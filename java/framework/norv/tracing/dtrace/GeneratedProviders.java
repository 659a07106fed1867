package norv.tracing.dtrace;

import java.lang.invoke.MethodHandles;
import java.lang.reflect.Constructor;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Set;
import java.util.WeakHashMap;

/**
 * The provider objects of {@link Tracing#newProvider}: an instance of a class
 * generated for the interface, in the interface's own package and class
 * loader, where that can be done; a {@link Proxy} otherwise, with the reason
 * in its {@code toString}. The class is defined through the library where it
 * is loaded, and otherwise through a lookup into the interface's package
 * ({@link MethodHandles#privateLookupIn}), which needs the package open to
 * this framework: every package of the class path is, and so the provider
 * of a JVM without the library (no host, native access denied, a platform
 * the jar has no natives for) is generated too, its gate reading JFR's flags
 * alone.
 *
 * <p>A generated class extends {@link GeneratedProvider} and reads the flags
 * of its activation itself, so that a disabled probe costs a field load and
 * one read of its flag, and an enabled one passes numbers without boxing. A
 * proxy gets there through reflection: an argument array and boxing on every
 * call.
 *
 * <p>One class per interface, generated at its first provider and kept with
 * the interface (a {@link ClassValue}), so that it goes when the interface's
 * loader does.
 */
final class GeneratedProviders {
    /** Appended to the interface's binary name for the generated class's. */
    static final String SUFFIX = "$$VetlProvider";

    // What each interface gets: the generated class's constructor, or why
    // there is none.
    private static final ClassValue<Object> IMPLEMENTATIONS = new ClassValue<>() {
        @Override
        protected Object computeValue(Class<?> providerInterface) {
            return implement(providerInterface);
        }
    };
    // Weak, so that the classes are not kept alive here.
    private static final Set<Class<?>> GENERATED = Collections.synchronizedSet(
            Collections.newSetFromMap(new WeakHashMap<>()));

    private GeneratedProviders() {}

    /** A provider object for the interface, carrying the description. */
    static Object create(Class<?> providerInterface, DTraceProvider description) {
        Object implementation = IMPLEMENTATIONS.get(providerInterface);
        if (implementation instanceof Constructor) {
            Constructor<?> constructor = (Constructor<?>) implementation;
            ProviderState state = new ProviderState(description,
                    "generated class " + constructor.getDeclaringClass().getName());
            try {
                Object provider = constructor.newInstance(state);
                description.state = state;
                return provider;
            } catch (InstantiationException | IllegalAccessException | InvocationTargetException
                    | RuntimeException unusable) {
                implementation = "the generated class cannot be instantiated: " + unusable;
            }
        }
        ProviderState state = new ProviderState(description, "proxy: " + implementation);
        description.state = state;
        return Proxy.newProxyInstance(providerInterface.getClassLoader(), new Class<?>[] {providerInterface},
                new ProxyProviderHandler(state));
    }

    /** The state of a provider object of a generated class; null for any other object. */
    static ProviderState stateOf(Object provider) {
        return provider instanceof GeneratedProvider && isGenerated(provider.getClass())
                ? ((GeneratedProvider) provider).state() : null;
    }

    static boolean isGenerated(Class<?> type) {
        return GENERATED.contains(type);
    }

    /** The constructor of the generated class, or why none can be generated, as a String. */
    private static Object implement(Class<?> providerInterface) {
        String refusal = refusal(providerInterface);
        if (refusal != null) {
            return refusal;
        }
        ClassLoader loader = providerInterface.getClassLoader();
        String closed = lookupRefusal(providerInterface);
        if (closed != null) {
            return closed;
        }
        String opened = openModule(providerInterface);
        if (opened != null) {
            return opened;
        }
        String name = providerInterface.getName() + SUFFIX;
        List<Method> probes = new ArrayList<>();
        for (DTraceProbe probe : Tracing.describe(providerInterface).getProbes()) {
            probes.add(probe.getMethod());
        }
        try {
            byte[] bytes = ProviderClassWriter.write(name, providerInterface, probes);
            Class<?> defined = define(providerInterface, name, bytes);
            GENERATED.add(defined);
            return defined.getConstructor(ProviderState.class);
        } catch (LinkageError | RuntimeException | NoSuchMethodException | IllegalAccessException refused) {
            // A ClassValue may compute twice at once: the loser finds the
            // winner's class already defined.
            try {
                Class<?> existing = Class.forName(name, false, loader);
                if (isGenerated(existing)) {
                    return existing.getConstructor(ProviderState.class);
                }
            } catch (ClassNotFoundException | LinkageError | NoSuchMethodException | RuntimeException absent) {
                // Not ours: the refusal stands.
            }
            return "the class loader refused the generated class: " + refused;
        }
    }

    /** Appended to the interface's binary name for its module's access class. */
    static final String ACCESS_SUFFIX = "$$VetlAccess";

    /**
     * Where the interface is in a named module that does not read this
     * framework, or does not export its package to it, has a class of the
     * module's own make it so (ModuleAccessWriter): the generated class links
     * to GeneratedProvider, and the framework calls the generated constructor. Null
     * when the module then does; otherwise why not.
     */
    private static String openModule(Class<?> providerInterface) {
        Module module = providerInterface.getModule();
        Module framework = GeneratedProvider.class.getModule();
        String packageName = providerInterface.getPackageName();
        if (!module.isNamed() || (module.canRead(framework) && module.isExported(packageName, framework))) {
            return null;
        }
        ClassLoader loader = providerInterface.getClassLoader();
        String name = providerInterface.getName() + ACCESS_SUFFIX;
        try {
            Class<?> access;
            try {
                byte[] bytes = ModuleAccessWriter.write(name, packageName);
                access = define(providerInterface, name, bytes);
            } catch (LinkageError | RuntimeException | IllegalAccessException definedAlready) {
                // Defined by a computation of the class value that ran at the same time.
                access = Class.forName(name, false, loader);
                if (access.getClassLoader() != loader || access.getModule() != module) {
                    throw definedAlready;
                }
            }
            Class.forName(access.getName(), true, loader);
        } catch (ClassNotFoundException | LinkageError | RuntimeException | IllegalAccessException refused) {
            return "the module " + module.getName() + " could not be made to read this framework and export "
                    + packageName + " to it: " + refused;
        }
        if (module.canRead(framework) && module.isExported(packageName, framework)) {
            return null;
        }
        return "the module " + module.getName() + " does not read this framework or export " + packageName
                + " to it";
    }

    /**
     * Defines a class of the interface's package from its bytes: through the
     * library where it is loaded, whose definition the USDT host's providers
     * have always had; otherwise through a lookup into the package, which
     * {@link #lookupRefusal} has checked can be had.
     */
    private static Class<?> define(Class<?> providerInterface, String name, byte[] bytes)
            throws IllegalAccessException {
        if (JVM.isLoaded()) {
            return ClassDefiner.defineClass(providerInterface.getClassLoader(), name, bytes, 0, bytes.length);
        }
        return MethodHandles.privateLookupIn(providerInterface, MethodHandles.lookup()).defineClass(bytes);
    }

    /**
     * Without the library, why no lookup into the interface's package can be
     * had, or null when one can: the package must be open to this framework
     * (a named module's own choice; the class path's packages all are), and
     * this framework must read the interface's module, which it makes so.
     */
    private static String lookupRefusal(Class<?> providerInterface) {
        if (JVM.isLoaded()) {
            return null;
        }
        Module module = providerInterface.getModule();
        Module framework = GeneratedProviders.class.getModule();
        String packageName = providerInterface.getPackageName();
        if (!module.isOpen(packageName, framework)) {
            return "the vetl library is not loaded, and without it a class is defined only into a package open "
                    + "to this framework: the module " + module.getName() + " does not open " + packageName
                    + " to " + (framework.isNamed() ? "the module " + framework.getName() : "the class path");
        }
        framework.addReads(module);
        return null;
    }

    /** Why no class can be generated for the interface, or null when one can. */
    private static String refusal(Class<?> providerInterface) {
        ClassLoader loader = providerInterface.getClassLoader();
        if (loader == null) {
            return "the interface is in the bootstrap loader, which cannot be defined into";
        }
        String packageName = providerInterface.getPackageName();
        if (packageName.equals("java") || packageName.startsWith("java.")) {
            return "the java package cannot be defined into";
        }
        if (providerInterface.isHidden()) {
            return "the interface is hidden and cannot be named";
        }
        // Every package of a named module reports sealed: it is the module's
        // own, and a class defined into it by its loader is the module's too.
        // Sealing is the class path's promise that one jar holds a package.
        Package definedPackage = providerInterface.getPackage();
        if (!providerInterface.getModule().isNamed() && definedPackage != null && definedPackage.isSealed()) {
            return "the package " + packageName + " is sealed, so it takes no class from outside its jar";
        }
        try {
            if (Class.forName(GeneratedProvider.class.getName(), false, loader) != GeneratedProvider.class) {
                return "the interface's class loader sees another copy of this framework";
            }
        } catch (ClassNotFoundException | LinkageError unseen) {
            return "the interface's class loader does not see this framework";
        }
        return null;
    }
}
