package norv.tracing.dtrace;

import java.lang.reflect.Method;
import java.util.function.Consumer;

/**
 * The native methods served by the vetl library, and its loading.
 *
 * <p>When this class is initialised it loads the library: the file named by
 * {@value #LIBRARY_PROPERTY} when it is set; otherwise {@code vetl} from
 * {@code java.library.path}, and when that fails with an
 * {@code UnsatisfiedLinkError}, the copy that the jar carries for the running
 * system ({@code /linux-x86_64/libvetl.so}, {@code /windows-x86_64/vetl.dll}).
 *
 * <p>The library serves the host module of the process: on Linux the loaded
 * module that defines the host's allocator in the process's global scope.
 * Where the process has one (the VM's own, one preloaded with
 * {@code LD_PRELOAD}, or one that another copy of this framework, in another
 * class loader, loaded), the library binds to it and no other host is
 * loaded, so every copy of the framework in a JVM serves one host. Where it
 * has none, a host is loaded first, as {@value #HOST_PROPERTY} says:
 * <ul>
 * <li>unset: the USDT host that the jar carries for the running platform
 * (Linux x86-64), so that probes are traceable without any setting;
 * <li>{@value #BUNDLED_USDT_HOST}: the same, by name;
 * <li>{@value #NO_HOST}: none, so tracing stays off unless the VM has a host
 * of its own;
 * <li>anything else: the file it names. Hosts of this project make their
 * own symbols global when loaded, which the library needs.
 * </ul>
 *
 * <p>A copy from the jar is written to a directory of its own, readable by
 * the user alone, under {@value #TMPDIR_PROPERTY} (default
 * {@code java.io.tmpdir}), checked against the SHA-256 digest that the build
 * recorded in the jar, and only then loaded. A folder that another user
 * could rename entries of (writable by others without the sticky bit, or
 * owned by someone else, anywhere on its path) or one mounted {@code noexec}
 * is refused, with a reason that names the property. On Linux the copies and
 * their directory are deleted as soon as they are loaded (the mappings
 * outlive the files); Windows cannot delete a loaded DLL, so there they stay
 * until the JVM ends. Directories that ended processes left (after
 * {@code kill -9}, or on Windows) are removed at the next start, and only
 * those: each is locked while its process lives.
 *
 * <p>A library that loads is then checked to be this one: the three natives
 * that never bind to the host ({@code isEnabled0}, {@code dispose0} and
 * {@code defineClass0}) are called with arguments on which they do nothing,
 * so the host lookup still happens on the first {@code isSupported0} or
 * {@code activate0}. A file that lacks them (the host named by mistake) counts
 * as not loaded.
 *
 * <p>Any failure on the way (an {@code UnsatisfiedLinkError}, the
 * {@code IllegalCallerException} of a JVM that denies native access, a
 * {@code SecurityException}, an I/O error while copying from the jar) leaves
 * {@link #isLoaded()} false with the reason in {@link #loadFailure()}, the
 * earlier attempts among its suppressed exceptions; the framework above then
 * treats tracing as unsupported, and says why once, through
 * {@link System.Logger}. Initialising this class never throws.
 */
public final class JVM {
    /** The system property naming the library's file. */
    public static final String LIBRARY_PROPERTY = "norv.tracing.dtrace.library";

    /** The system property choosing the host module that is loaded where the process has none. */
    public static final String HOST_PROPERTY = "norv.tracing.dtrace.host";

    /** The value of {@value #HOST_PROPERTY} that selects the USDT host in the jar, as its absence does. */
    public static final String BUNDLED_USDT_HOST = "usdt";

    /** The value of {@value #HOST_PROPERTY} that loads no host. */
    public static final String NO_HOST = "none";

    /** The system property naming the folder the jar's natives are copied to; {@code java.io.tmpdir} when unset. */
    public static final String TMPDIR_PROPERTY = "norv.tracing.dtrace.tmpdir";

    private static final LibraryLoader.Outcome OUTCOME = load();

    private JVM() {}

    private static LibraryLoader.Outcome load() {
        String relocated = relocation(JVM.class.getName());
        if (relocated != null) {
            return new LibraryLoader.Outcome(null, null, new LibraryLoader.Refused(relocated));
        }
        try {
            return LibraryLoader.load(System.getProperty(HOST_PROPERTY), System.getProperty(LIBRARY_PROPERTY),
                    new BoundCheck());
        } catch (LinkageError | RuntimeException failure) {
            return new LibraryLoader.Outcome(null, null, failure);
        }
    }

    /**
     * Why this class's name is not the one the natives are bound to, as a
     * shading tool's relocation leaves it; null when it is. The package is
     * joined at run time: such a tool rewrites constant strings that name
     * the package it relocates.
     */
    static String relocation(String className) {
        String original = String.join(".", "norv", "tracing", "dtrace");
        if (className.equals(original + ".JVM")) {
            return null;
        }
        String relocatedTo = className.substring(0, Math.max(0, className.lastIndexOf('.')));
        return "this framework's package " + original + " was relocated to " + relocatedTo + " (by a shading "
                + "tool, as the Maven Shade or Gradle Shadow plugin's relocations do), but the natives of the "
                + "library and of the hosts are bound to the names of " + original + " and its subpackages, so "
                + "nothing is loaded: do not relocate " + original + " (exclude it from the relocation, or shade "
                + "this jar unrelocated)";
    }

    // A file that loads may still not be this library. Of the natives, these
    // three never run the host lookup, and with these arguments they do
    // nothing at all; a native the file lacks throws UnsatisfiedLinkError.
    private static void checkBound(String loaded) {
        try {
            isEnabled0(null);
            dispose0(0);
            defineClass0(null, null, null, 0, 0);
        } catch (UnsatisfiedLinkError unbound) {
            throw new LibraryLoader.Refused(loaded + " loaded but is not the vetl library: it lacks the natives of "
                    + JVM.class.getName() + " (" + unbound.getMessage() + ")", unbound);
        }
    }

    // A class rather than a method reference: loading runs on the first
    // activation's path, where a first lambda costs the JVM milliseconds.
    private static final class BoundCheck implements Consumer<String> {
        @Override
        public void accept(String loaded) {
            checkBound(loaded);
        }
    }

    /** Whether the native library is loaded and its methods may be called. */
    public static boolean isLoaded() {
        return OUTCOME.failure == null;
    }

    /** Why the library could not be loaded, or null when it was. */
    public static Throwable loadFailure() {
        return OUTCOME.failure;
    }

    /** What loading found: where the library and the host came from. */
    static LibraryLoader.Outcome outcome() {
        return OUTCOME;
    }

    /** Whether the host VM can trace; binds to the host on first use. */
    static native boolean isSupported0();

    /**
     * Registers the providers with the host VM under a module name and returns
     * the activation's handle, or 0 when nothing was activated.
     */
    static native long activate0(String moduleName, Object[] providers);

    /** Withdraws an activation by its handle; 0 is ignored. */
    static native void dispose0(long handle);

    /** Whether the probe of a method of a live activation is enabled. */
    static native boolean isEnabled0(Method method);

    /** Defines a class in a loader from a slice of a byte array; null on failure. */
    static native Class<?> defineClass0(ClassLoader loader, String name, byte[] bytes, int offset, int length);
}
