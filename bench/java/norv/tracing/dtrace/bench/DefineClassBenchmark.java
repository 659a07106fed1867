package norv.tracing.dtrace.bench;

import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Enumeration;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import norv.tracing.dtrace.NativeAccess;

/**
 * defineClass0 against ClassLoader.defineClass for the same bytes: every
 * class of a real jar, each into a fresh loader. A class may extend or
 * implement package-private types of its jar, which only a loader of the
 * same runtime package may use, so each fresh loader defines the class's
 * super types from the jar first, untimed, and then the class itself, timed.
 * The jar must also be on the class path: its classes there tell which super
 * types each class has.
 */
final class DefineClassBenchmark {
    static final double TARGET = 1.0;

    /** Defines the jar's classes itself, on request; everything else comes from the parent. */
    private static final class FreshLoader extends ClassLoader {
        private final Map<String, byte[]> jar;

        FreshLoader(ClassLoader parent, Map<String, byte[]> jar) {
            super(parent);
            this.jar = jar;
        }

        @Override
        protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
            byte[] bytes = jar.get(name);
            if (bytes == null) {
                return super.loadClass(name, resolve);
            }
            synchronized (getClassLoadingLock(name)) {
                Class<?> loaded = findLoadedClass(name);
                return loaded != null ? loaded : define(name, bytes);
            }
        }

        Class<?> define(String name, byte[] bytes) {
            return defineClass(name, bytes, 0, bytes.length);
        }
    }

    private DefineClassBenchmark() {}

    static void run(boolean check, String jarPath) throws IOException {
        Report.section("defineClass0 against ClassLoader.defineClass: per class, each into a fresh loader");
        Map<String, byte[]> jar = readClasses(jarPath);
        Verify.that(!jar.isEmpty(), jarPath + " holds classes");
        ClassLoader parent = DefineClassBenchmark.class.getClassLoader();
        String[] names = jar.keySet().toArray(new String[0]);
        byte[][] bodies = new byte[names.length][];
        String[][] superTypes = new String[names.length][];
        long bytes = 0;
        for (int index = 0; index < names.length; index++) {
            bodies[index] = jar.get(names[index]);
            bytes += bodies[index].length;
            superTypes[index] = superTypesInJar(names[index], parent, jar, jarPath);
        }
        Report.line("%s: %d classes, %d bytes", jarPath, names.length, bytes);

        int passes = check ? 1 : 8;  // passes over the jar in a round
        int operations = passes * names.length;
        Rounds.Round library = () -> defineRound(parent, jar, names, bodies, superTypes, passes, true);
        Rounds.Round floor = () -> defineRound(parent, jar, names, bodies, superTypes, passes, false);
        Rounds.Plan plan = check ? new Rounds.Plan(0, 1, operations) : new Rounds.Plan(10, 41, operations);
        Report.comparison("defineClass0", "class", Rounds.compare(plan, library, floor), TARGET);
    }

    // The jar's classes among the super types of a class, each after its own super types.
    private static String[] superTypesInJar(String name, ClassLoader parent, Map<String, byte[]> jar,
            String jarPath) {
        Class<?> onClassPath;
        try {
            onClassPath = Class.forName(name, false, parent);
        } catch (ClassNotFoundException missing) {
            throw new IllegalStateException(jarPath + " is not on the class path, so super types cannot be found");
        }
        Set<String> ordered = new LinkedHashSet<>();
        addSuperTypes(onClassPath, jar, ordered);
        return ordered.toArray(new String[0]);
    }

    private static void addSuperTypes(Class<?> type, Map<String, byte[]> jar, Set<String> into) {
        List<Class<?>> direct = new ArrayList<>(Arrays.asList(type.getInterfaces()));
        if (type.getSuperclass() != null) {
            direct.add(0, type.getSuperclass());
        }
        for (Class<?> superType : direct) {
            if (jar.containsKey(superType.getName())) {
                addSuperTypes(superType, jar, into);
                into.add(superType.getName());
            }
        }
    }

    // Untimed: fresh loaders with the super types in, and a collection. Timed: the definitions.
    private static long defineRound(ClassLoader parent, Map<String, byte[]> jar, String[] names, byte[][] bytes,
            String[][] superTypes, int passes, boolean library) {
        int count = passes * names.length;
        FreshLoader[] loaders = new FreshLoader[count];
        for (int index = 0; index < count; index++) {
            loaders[index] = new FreshLoader(parent, jar);
            for (String superType : superTypes[index % names.length]) {
                try {
                    loaders[index].loadClass(superType);
                } catch (ClassNotFoundException impossible) {
                    throw new IllegalStateException(superType + " is in the jar", impossible);
                }
            }
        }
        Class<?>[] defined = new Class<?>[count];
        System.gc();
        long start = System.nanoTime();
        if (library) {
            for (int index = 0; index < count; index++) {
                int which = index % names.length;
                defined[index] = NativeAccess.defineClass0(loaders[index], names[which], bytes[which], 0,
                        bytes[which].length);
            }
        } else {
            for (int index = 0; index < count; index++) {
                int which = index % names.length;
                defined[index] = loaders[index].define(names[which], bytes[which]);
            }
        }
        long elapsed = System.nanoTime() - start;
        for (int index = 0; index < count; index++) {
            String name = names[index % names.length];
            Verify.that(defined[index] != null, (library ? "defineClass0" : "defineClass") + " defined " + name);
            Verify.equal(name, defined[index].getName(), "name of the defined class");
            Verify.that(defined[index].getClassLoader() == loaders[index], name + " is in its fresh loader");
        }
        Rounds.consume(defined[count - 1].hashCode());
        return elapsed;
    }

    private static Map<String, byte[]> readClasses(String jarPath) throws IOException {
        Map<String, byte[]> classes = new TreeMap<>();
        try (JarFile jar = new JarFile(jarPath)) {
            Enumeration<JarEntry> entries = jar.entries();
            while (entries.hasMoreElements()) {
                JarEntry entry = entries.nextElement();
                String path = entry.getName();
                if (!path.endsWith(".class") || path.endsWith("module-info.class") || path.startsWith("META-INF/")) {
                    continue;
                }
                try (InputStream in = jar.getInputStream(entry)) {
                    classes.put(path.substring(0, path.length() - ".class".length()).replace('/', '.'),
                            in.readAllBytes());
                }
            }
        }
        return classes;
    }
}
