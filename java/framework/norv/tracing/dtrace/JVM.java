package norv.tracing.dtrace;

import java.lang.reflect.Method;

/**
 * The native methods served by the vetl library, and its loading.
 *
 * <p>The library is loaded from the file named by the system property
 * {@value #LIBRARY_PROPERTY} when it is set, and otherwise as {@code vetl} from
 * {@code java.library.path}. When it cannot be loaded, {@link #isLoaded()} says
 * so and the framework above treats tracing as unsupported.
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
            return null;
        } catch (UnsatisfiedLinkError | SecurityException failure) {
            return failure;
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
