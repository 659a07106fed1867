package norv.tracing.dtrace;

import java.lang.reflect.Method;

/**
 * The native methods served by the vetl library, and its loading.
 *
 * <p>When this class is initialised it loads, in this order:
 * <ol>
 * <li>the host module, when the system property {@value #HOST_PROPERTY} is
 * set: the file it names, or, for the word {@value #BUNDLED_USDT_HOST}, the
 * USDT host that the jar carries for Linux x86-64. Hosts of this project
 * make their own symbols global when loaded, which the library needs; on
 * Linux a host may instead be preloaded with {@code LD_PRELOAD}.
 * <li>the library: the file named by {@value #LIBRARY_PROPERTY} when it is
 * set; otherwise {@code vetl} from {@code java.library.path}, and when that
 * fails with an {@code UnsatisfiedLinkError}, the copy that the jar carries
 * for the running system ({@code /linux-x86_64/libvetl.so},
 * {@code /windows-x86_64/vetl.dll}).
 * </ol>
 * A copy from the jar is written to a directory of its own that only the
 * user can read, made by {@code Files.createTempDirectory} under
 * {@code java.io.tmpdir}, in a file created exclusively, so JVMs that start
 * at the same time never share or replace each other's copy. On Linux the
 * library's copy is deleted as soon as it is loaded (the mapping outlives the
 * file); the USDT host's copy stays while the JVM runs, since tracers find
 * probe objects by their files, and is deleted at exit. Windows cannot delete
 * a loaded DLL, so there the copies are only asked to be deleted at exit.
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
 * {@link #isLoaded()} false with the reason in {@link #loadFailure()}; the
 * framework above then treats tracing as unsupported. Initialising this class
 * never throws.
 */
public final class JVM {
    /** The system property naming the library's file. */
    public static final String LIBRARY_PROPERTY = "norv.tracing.dtrace.library";

    /** The system property naming a host module to load before the library. */
    public static final String HOST_PROPERTY = "norv.tracing.dtrace.host";

    /** The value of {@value #HOST_PROPERTY} that selects the USDT host in the jar. */
    public static final String BUNDLED_USDT_HOST = "usdt";

    private static final Throwable LOAD_FAILURE = load();

    private JVM() {}

    private static Throwable load() {
        try {
            LibraryLoader.loadHost(System.getProperty(HOST_PROPERTY));
            String loaded = LibraryLoader.loadLibrary(System.getProperty(LIBRARY_PROPERTY));
            checkBound(loaded);
            return null;
        } catch (LinkageError | RuntimeException failure) {
            return failure;
        }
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
            UnsatisfiedLinkError failure = new UnsatisfiedLinkError(loaded
                    + " loaded but is not the vetl library: it lacks the natives of " + JVM.class.getName()
                    + " (" + unbound.getMessage() + ")");
            failure.initCause(unbound);
            throw failure;
        }
    }

    /** Whether the native library is loaded and its methods may be called. */
    public static boolean isLoaded() {
        return LOAD_FAILURE == null;
    }

    /** Why the library could not be loaded, or null when it was. */
    public static Throwable loadFailure() {
        return LOAD_FAILURE;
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
