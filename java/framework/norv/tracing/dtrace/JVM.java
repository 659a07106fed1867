package norv.tracing.dtrace;

import java.lang.reflect.Method;

/**
 * The native methods served by the vetl library, and its loading.
 *
 * <p>The library is loaded from the file named by the system property
 * {@value #LIBRARY_PROPERTY} when it is set, and otherwise as {@code vetl} from
 * {@code java.library.path}.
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
 * {@code SecurityException}) leaves {@link #isLoaded()} false with the reason
 * in {@link #loadFailure()}; the framework above then treats tracing as
 * unsupported. Initialising this class never throws.
 */
public final class JVM {
    /** The system property naming the library's file. */
    public static final String LIBRARY_PROPERTY = "norv.tracing.dtrace.library";

    private static final Throwable LOAD_FAILURE = load();

    private JVM() {}

    private static Throwable load() {
        try {
            String path = System.getProperty(LIBRARY_PROPERTY);
            if (path != null) {
                System.load(path);
            } else {
                System.loadLibrary("vetl");
            }
            checkBound(path == null ? "vetl" : path);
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
