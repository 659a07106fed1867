import java.lang.ref.WeakReference;
import java.lang.reflect.Constructor;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.stream.Collectors;

/**
 * Deploys an application with its own copy of the framework, as application
 * servers do: each in a child URLClassLoader of the platform loader holding
 * the users' jar and the application's, so that no class is shared. Nothing
 * of the framework is on this program's own class path. Prints what the
 * tracer scripts wait for, and "CHECK FAILED: ..." for a failed check.
 *
 *   LoaderGenerations siblings <vetl jar> <app jar> <go file>
 *       two applications side by side: both fire once a tracer has their
 *       probes enabled and the go file is there, then both close
 *   LoaderGenerations generations <vetl jar> <app jar> <count> <go file>
 *       one application redeployed count times, each generation closed and
 *       collected before the next; each fires once a tracer has its probe
 *       enabled, and leaves no mapping or activation behind (the object
 *       files stay, for the next generation)
 *   LoaderGenerations unclosed <vetl jar> <app jar> <count>
 *       one application redeployed count times as most are: it activates
 *       at start and never closes, and its loader is never closed either;
 *       each generation is dropped once the next is deployed. Every dropped
 *       generation is collected, and once it is, what is mapped (copies of
 *       the library, objects) and held by the host is one generation's again
 */
public final class LoaderGenerations {
    private static final long WAIT_NANOS = 300_000_000_000L;
    // What is unreachable goes within a few collections; a kept generation never does.
    private static final long COLLECTION_NANOS = 30_000_000_000L;
    private static int failures;

    public static void main(String[] args) throws Exception {
        URL[] urls = {Path.of(args[1]).toUri().toURL(), Path.of(args[2]).toUri().toURL()};
        System.out.println("ready " + ProcessHandle.current().pid());
        if (args[0].equals("siblings")) {
            siblings(urls, Path.of(args[3]));
        } else if (args[0].equals("unclosed")) {
            unclosed(urls, Integer.parseInt(args[3]));
        } else {
            generations(urls, Integer.parseInt(args[3]), Path.of(args[4]));
        }
        System.out.println(failures == 0 ? "done" : "CHECK FAILED: " + failures + " checks");
        System.exit(failures == 0 ? 0 : 1);
    }

    private static void siblings(URL[] urls, Path go) throws Exception {
        List<URLClassLoader> loaders = new ArrayList<>();
        List<Object> apps = new ArrayList<>();
        for (int index = 1; index <= 2; index++) {
            URLClassLoader loader = new URLClassLoader("sibling-" + index, urls, ClassLoader.getPlatformClassLoader());
            loaders.add(loader);
            Object app = deploy(loader, index);
            apps.add(app);
            System.out.println("deployed " + index + ": " + call(app, "describe"));
        }
        System.out.println("activated " + apps.size());
        if (!await(() -> apps.stream().allMatch(app -> (Boolean) call(app, "isEnabled")))) {
            check(false, "no tracer enabled the probes of both");
            return;
        }
        System.out.println("enabled");
        // A semaphore rises before the tracer's handler is attached: the
        // tracer says when it is.
        if (!await(() -> Files.exists(go))) {
            check(false, "the tracer never said go");
            return;
        }
        for (Object app : apps) {
            call(app, "fire", 100);
        }
        System.out.println("fired 200");
        await(() -> apps.stream().noneMatch(app -> (Boolean) call(app, "isEnabled")));
        for (int index = 0; index < apps.size(); index++) {
            call(apps.get(index), "close");
            loaders.get(index).close();
        }
    }

    private static void generations(URL[] urls, int count, Path go) throws Exception {
        if (!await(() -> Files.exists(go))) {
            check(false, "the tracer never said go");
            return;
        }
        Path objectFolder = null;
        for (int generation = 1; generation <= count; generation++) {
            URLClassLoader loader = new URLClassLoader("generation-" + generation, urls,
                    ClassLoader.getPlatformClassLoader());
            Object app = deploy(loader, generation);
            String described = (String) call(app, "describe");
            System.out.println("deployed " + generation + ": " + described);
            @SuppressWarnings("unchecked")
            List<String> objects = (List<String>) loader.loadClass("vetltest.app.App").getMethod("hostObjects")
                    .invoke(null);
            check(objects.size() == 1, "the host holds the activation of generation " + generation + " alone: "
                    + objects);
            if (objectFolder == null && objects.size() == 1) {
                objectFolder = Path.of(objects.get(0)).getParent();
            }
            if (awaitEnabled(app)) {
                call(app, "fire", 3);
                System.out.println("fired generation " + generation);
            } else {
                check(false, "no tracer enabled the probe of generation " + generation);
            }
            call(app, "close");
            loader.close();
            WeakReference<ClassLoader> gone = new WeakReference<>(loader);
            loader = null;
            app = null;
            Path folder = objectFolder;
            boolean collected = await(() -> {
                System.gc();
                return gone.get() == null && libraryCopies().isEmpty() && mappedObjects(folder).isEmpty();
            });
            check(collected, "generation " + generation + " left its loader (" + (gone.get() != null)
                    + "), library copies " + libraryCopies() + " or objects mapped " + mappedObjects(folder));
            System.out.println("collected generation " + generation);
        }
        check(hostMappings() == 1, "one host is mapped, not " + hostMappings());
    }

    private static void unclosed(URL[] urls, int count) throws Exception {
        List<WeakReference<ClassLoader>> dropped = new ArrayList<>();
        Class<?> live = null;
        List<String> oneGeneration = null;
        for (int generation = 1; generation <= count; generation++) {
            if (live != null) {
                dropped.add(new WeakReference<>(live.getClassLoader()));
            }
            // Neither the activation nor the loader is closed: the new
            // generation replaces the one reference to the old one's loader.
            URLClassLoader loader = new URLClassLoader("unclosed-" + generation, urls,
                    ClassLoader.getPlatformClassLoader());
            live = loader.loadClass("vetltest.app.Unclosed");
            loader = null;
            System.out.println("deployed " + generation + ": " + invoke(live, "start", (long) generation));
            if (oneGeneration == null) {
                oneGeneration = generationMappings();
                System.out.println("one generation maps " + oneGeneration);
                check(!(Boolean) invoke(live, "isActive") || !oneGeneration.isEmpty(),
                        "the first generation is active and maps no copy of the library");
            }
            Class<?> current = live;
            List<String> expected = oneGeneration;
            boolean collected = await(COLLECTION_NANOS, () -> {
                System.gc();
                return dropped.stream().allMatch(gone -> gone.get() == null)
                        && generationMappings().size() == expected.size() && hostObjects(current).size() <= 1;
            });
            long kept = dropped.stream().filter(gone -> gone.get() != null).count();
            check(collected, "after generation " + generation + ", " + kept + " of " + dropped.size()
                    + " dropped loaders are alive, " + generationMappings().size() + " mappings against "
                    + expected.size() + " of one generation: " + generationMappings() + "; the host holds "
                    + hostObjects(current));
            System.out.println("generation " + generation + ": dropped loaders alive " + kept + ", mappings "
                    + generationMappings().size() + ", host objects " + hostObjects(current).size());
        }
        check((Boolean) invoke(live, "isHeld"), "the live generation was withdrawn too");
        check(hostMappings() <= 1, "one host at most is mapped, not " + hostMappings());
    }

    private static Object invoke(Class<?> type, String name, Object... arguments) {
        try {
            for (Method method : type.getMethods()) {
                if (method.getName().equals(name) && method.getParameterCount() == arguments.length) {
                    return method.invoke(null, arguments);
                }
            }
            throw new IllegalArgumentException(name);
        } catch (ReflectiveOperationException failure) {
            throw new IllegalStateException(failure);
        }
    }

    @SuppressWarnings("unchecked")
    private static List<String> hostObjects(Class<?> type) {
        return (List<String>) invoke(type, "hostObjects");
    }

    // Every mapping (not only each file once) of a copy of the library or
    // of a generated object: a generation kept shows as more of them.
    private static List<String> generationMappings() {
        try {
            return Files.readAllLines(Path.of("/proc/self/maps")).stream()
                    .map(line -> line.replaceFirst("^(\\S+\\s+){5}", ""))
                    .filter(file -> file.contains("/libvetl.so")
                            || file.matches(".*-[0-9a-f]{16}\\.so( \\(deleted\\))?"))
                    .collect(Collectors.toList());
        } catch (java.io.IOException failure) {
            throw new IllegalStateException(failure);
        }
    }

    private static boolean awaitEnabled(Object app) throws InterruptedException {
        return await(() -> (Boolean) call(app, "isEnabled"));
    }

    private static Object deploy(ClassLoader loader, long generation) throws Exception {
        Constructor<?> constructor = loader.loadClass("vetltest.app.App").getConstructor(long.class);
        return constructor.newInstance(generation);
    }

    private static Object call(Object target, String name, Object... arguments) {
        try {
            for (Method method : target.getClass().getMethods()) {
                if (method.getName().equals(name) && method.getParameterCount() == arguments.length) {
                    return method.invoke(target, arguments);
                }
            }
            throw new IllegalArgumentException(name);
        } catch (ReflectiveOperationException failure) {
            throw new IllegalStateException(failure);
        }
    }

    private static List<String> maps() {
        try {
            return Files.readAllLines(Path.of("/proc/self/maps")).stream()
                    .map(line -> line.replaceFirst("^(\\S+\\s+){5}", "")).distinct().collect(Collectors.toList());
        } catch (java.io.IOException failure) {
            throw new IllegalStateException(failure);
        }
    }

    // The copies the jar loads: temporary ones (libvetl.so), or kept in the user's cache by digest.
    private static List<String> libraryCopies() {
        return maps().stream().filter(file -> file.matches(".*/libvetl(-[0-9a-f]{16})?\\.so( \\(deleted\\))?"))
                .collect(Collectors.toList());
    }

    private static long hostMappings() {
        return maps().stream().filter(file -> file.matches(".*/libvetlusdt(-[0-9a-f]{16})?\\.so( \\(deleted\\))?"))
                .count();
    }

    // The objects of the folder still mapped; their files stay, for the
    // next activation and other processes.
    private static List<String> mappedObjects(Path folder) {
        if (folder == null) {
            return List.of();
        }
        String prefix = folder.toString() + "/";
        return maps().stream().filter(file -> file.startsWith(prefix)).collect(Collectors.toList());
    }

    private static boolean await(BooleanSupplier condition) throws InterruptedException {
        return await(WAIT_NANOS, condition);
    }

    private static boolean await(long nanos, BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + nanos;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) {
                return false;
            }
            Thread.sleep(20);
        }
        return true;
    }

    private static void check(boolean condition, String message) {
        if (!condition) {
            failures++;
            System.out.println("CHECK FAILED: " + message);
        }
    }
}
