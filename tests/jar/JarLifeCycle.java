import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.io.IOException;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Collectors;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.ClassDefiner;
import norv.tracing.dtrace.JVM;
import norv.tracing.dtrace.Tracing;

/**
 * The life cycle as a user of the jar runs it, with the jar on the class
 * path beside this program, as a user's classes are. Prints "CHECK FAILED: ..." and exits 1 when a check fails.
 *
 *   traces jar         the library came from the jar, its copy is already
 *                      deleted, and providers activate, answer and close
 *   traces kept        the same, the library loaded from its copy kept in
 *                      the user's cache ($XDG_CACHE_HOME/vetl/natives),
 *                      named by its digest and still there
 *   traces <folder>    the same, with the library loaded from that folder
 *   traces jar bundled-host
 *                      the same, and the host is the jar's libvetlusdt.so,
 *                      whose copy is already deleted too (kept, with
 *                      "traces kept")
 *   traces jar host-present
 *                      the same, and no libvetlusdt.so is mapped: the
 *                      process had a host, so none was loaded
 *   unloaded <text>    the library is not loaded, the reason contains the
 *                      text, the provider is a generated class all the
 *                      same, and the API works as without tracing
 * The copies are looked for in norv.tracing.dtrace.tmpdir when it is set,
 * else in java.io.tmpdir.
 */
public final class JarLifeCycle {
    @ProviderName("jar_user")
    public interface UserProbes {
        @ProbeName("request-start")
        void requestStart(long id, String path);
    }

    private static int failures;
    // The names of the copies kept in the user's cache.
    private static final String KEPT_LIBRARY = "/libvetl-[0-9a-f]{16}\\.so";
    private static final String KEPT_HOST = "/libvetlusdt-[0-9a-f]{16}\\.so";

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "traces":
                traces(args[1]);
                if (args.length > 2 && args[2].equals("bundled-host")) {
                    if (args[1].equals("kept")) {
                        kept("libvetlusdt");
                    } else {
                        bundledHost();
                    }
                } else if (args.length > 2 && args[2].equals("host-present")) {
                    check(mappedFiles("/libvetlusdt.so", KEPT_HOST).isEmpty(),
                            () -> "a USDT host was loaded beside the host the process had: "
                                    + mappedFiles("/libvetlusdt.so", KEPT_HOST));
                }
                break;
            case "unloaded":
                unloaded(args[1]);
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
        System.exit(failures == 0 ? 0 : 1);
    }

    private static void traces(String origin) throws Exception {
        check(JVM.isLoaded(), () -> "the library is not loaded: " + describe(JVM.loadFailure()));
        List<String> copies = mappedFiles("/libvetl.so", KEPT_LIBRARY);
        Path temporary = copyFolder();
        check(copies.size() == 1, () -> "one libvetl.so is mapped, not " + copies);
        if (copies.size() == 1 && origin.equals("kept")) {
            kept("libvetl");
        } else if (copies.size() == 1 && !origin.equals("jar")) {
            String expected = Path.of(origin).toRealPath().resolve("libvetl.so").toString();
            check(copies.get(0).equals(expected), () -> "the library mapped is " + copies.get(0) + ", not " + expected);
        } else if (copies.size() == 1) {
            String copy = copies.get(0);
            check(copy.startsWith(temporary + "/vetl-jar-") && copy.endsWith("/libvetl.so (deleted)"),
                    () -> "the library's mapping is the jar's copy in a folder of its own under "
                            + temporary + ", already deleted: " + copy);
            // For the runner, which checks that JVMs started together had copies of their own.
            System.out.println("copy: " + copy);
        }

        check(Tracing.isSupported(), () -> "the host does not trace");
        UserProbes probes = Tracing.newProvider(UserProbes.class);
        Method start = UserProbes.class.getMethod("requestStart", long.class, String.class);
        Activation activation = Tracing.activate("jar-user", probes);
        try (activation) {
            check(activation.isActive(), () -> "the activation is not active: " + activation);
            check(!activation.isEnabled(start), () -> "a probe is enabled that no one enabled");
            probes.requestStart(7, "/index");
        }
        check(!activation.isActive(), () -> "the activation is still active after close");

        ClassLoader loader = new ClassLoader(null) {};
        byte[] slice = withPadding(emptyClass("jaruser/Defined"));
        Class<?> defined = ClassDefiner.defineClass(loader, "jaruser.Defined", slice, 3, slice.length - 6);
        check(defined != null && defined.getName().equals("jaruser.Defined") && defined.getClassLoader() == loader,
                () -> "defineClass gave " + defined);
        if (failures == 0) {
            System.out.println("JarLifeCycle: activation, probe query, close and class definition done");
        }
    }

    // The host's Java side needs no file of it: its copy goes once loaded, as the library's does.
    private static void bundledHost() throws IOException {
        List<String> hosts = mappedFiles("/libvetlusdt.so", KEPT_HOST);
        Path temporary = copyFolder();
        check(hosts.size() == 1 && hosts.get(0).startsWith(temporary + "/vetl-jar-")
                        && hosts.get(0).endsWith("/libvetlusdt.so (deleted)"),
                () -> "the host's mapping is not the jar's copy, already deleted, under " + temporary + ": " + hosts);
    }

    // The native's mapping is its copy in the user's cache, named by the digest of its bytes.
    private static void kept(String stem) throws IOException {
        List<String> mapped = mappedFiles("/" + stem + ".so", stem.equals("libvetl") ? KEPT_LIBRARY : KEPT_HOST);
        // A run without a cache variable names where the copies must be.
        String expected = System.getProperty("vetltest.natives");
        Path folder = (expected != null ? Path.of(expected)
                : Path.of(System.getenv("XDG_CACHE_HOME"), "vetl", "natives")).toRealPath();
        check(mapped.size() == 1 && mapped.get(0).startsWith(folder + "/" + stem + "-")
                        && !mapped.get(0).endsWith(" (deleted)"),
                () -> "the mapping of " + stem + " is not its kept copy in " + folder + ": " + mapped);
        if (mapped.size() == 1 && Files.isRegularFile(Path.of(mapped.get(0)))) {
            Path copy = Path.of(mapped.get(0));
            String digest;
            try {
                digest = String.format("%064x", new java.math.BigInteger(1,
                        java.security.MessageDigest.getInstance("SHA-256").digest(Files.readAllBytes(copy))));
            } catch (java.security.NoSuchAlgorithmException impossible) {
                throw new AssertionError(impossible);
            }
            check(copy.getFileName().toString().equals(stem + "-" + digest.substring(0, 16) + ".so"),
                    () -> copy + " does not have the bytes its name says: its SHA-256 is " + digest);
            // For the runner: which file, by inode.
            System.out.println("kept: " + copy + " " + Files.getAttribute(copy, "unix:ino"));
        }
    }

    private static Path copyFolder() throws IOException {
        String named = System.getProperty("norv.tracing.dtrace.tmpdir");
        return Path.of(named != null ? named : System.getProperty("java.io.tmpdir")).toRealPath();
    }

    private static void unloaded(String expected) {
        check(!JVM.isLoaded(), () -> "the library is loaded");
        String reason = describe(JVM.loadFailure());
        check(reason.contains(expected), () -> "the reason does not mention '" + expected + "': " + reason);
        check(!Tracing.isSupported(), () -> "tracing is supported without the library");
        UserProbes probes = Tracing.newProvider(UserProbes.class);
        // Defined without the library, through a lookup into the package.
        check(probes.toString().endsWith("(generated class " + UserProbes.class.getName() + "$$VetlProvider)"),
                () -> "the provider is not a generated class: " + probes);
        try (Activation activation = Tracing.activate("jar-user", probes)) {
            check(!activation.isActive(), () -> "an activation is active without the library");
        }
        check(mappedFiles("/libvetl.so", KEPT_LIBRARY).isEmpty(),
                () -> "libvetl.so is mapped: " + mappedFiles("/libvetl.so", KEPT_LIBRARY));
        if (failures == 0) {
            System.out.println("JarLifeCycle: not loaded, as expected: " + JVM.loadFailure());
        }
    }

    // The failure with its causes and suppressed failures, as a stack trace prints them.
    private static String describe(Throwable failure) {
        if (failure == null) {
            return "no failure";
        }
        StringWriter text = new StringWriter();
        failure.printStackTrace(new PrintWriter(text));
        return text.toString();
    }

    // The files mapped whose name is the suffix or matches the pattern, deleted or not.
    private static List<String> mappedFiles(String suffix, String pattern) {
        java.util.regex.Pattern named = java.util.regex.Pattern.compile(".*(" + pattern + ")( \\(deleted\\))?");
        try {
            return Files.readAllLines(Path.of("/proc/self/maps")).stream()
                    .map(line -> line.replaceFirst("^(\\S+\\s+){5}", ""))
                    .filter(file -> file.endsWith(suffix) || file.endsWith(suffix + " (deleted)")
                            || named.matcher(file).matches())
                    .distinct()
                    .collect(Collectors.toList());
        } catch (IOException failure) {
            throw new AssertionError(failure);
        }
    }

    // A class file with no members: the constant pool names the class and java/lang/Object.
    private static byte[] emptyClass(String internalName) {
        java.io.ByteArrayOutputStream bytes = new java.io.ByteArrayOutputStream();
        java.io.DataOutputStream out = new java.io.DataOutputStream(bytes);
        try {
            out.writeInt(0xCAFEBABE);
            out.writeShort(0);
            out.writeShort(55);  // Java 11, the oldest JDK the suite runs on
            out.writeShort(5);
            out.writeByte(7);
            out.writeShort(2);
            out.writeByte(1);
            out.writeUTF(internalName);
            out.writeByte(7);
            out.writeShort(4);
            out.writeByte(1);
            out.writeUTF("java/lang/Object");
            out.writeShort(0x0021);
            out.writeShort(1);
            out.writeShort(3);
            out.writeShort(0);
            out.writeShort(0);
            out.writeShort(0);
            out.writeShort(0);
        } catch (IOException impossible) {
            throw new AssertionError(impossible);
        }
        return bytes.toByteArray();
    }

    // The class file with three bytes on either side, so that the slice is what is defined.
    private static byte[] withPadding(byte[] classFile) {
        byte[] padded = new byte[classFile.length + 6];
        System.arraycopy(classFile, 0, padded, 3, classFile.length);
        return padded;
    }

    private static void check(boolean condition, java.util.function.Supplier<String> message) {
        if (!condition) {
            failures++;
            System.out.println("CHECK FAILED: " + message.get());
        }
    }
}
