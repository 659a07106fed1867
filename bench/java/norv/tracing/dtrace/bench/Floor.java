package norv.tracing.dtrace.bench;

import java.lang.reflect.Method;

/**
 * The floor natives: the JNI work the library's contract prescribes for each
 * operation, on the same host entry points, with nothing of the library's own
 * (no deleted references, no frames, no null tests). They are what the
 * library's figures are set against.
 */
final class Floor {
    /** The system property naming the floor library's file. */
    static final String LIBRARY_PROPERTY = "vetl.bench.floor.library";

    static {
        String path = System.getProperty(LIBRARY_PROPERTY);
        if (path == null) {
            throw new ExceptionInInitializerError("system property " + LIBRARY_PROPERTY + " is not set");
        }
        System.load(path);
    }

    private Floor() {}

    /** The host's support answer, binding to the host on first use. */
    static native boolean isSupported();

    /** Reads the providers and hands them to the host's activation entry point. */
    static native long activate(String moduleName, Object[] providers);

    /** Hands the handle to the host's dispose entry point. */
    static native void dispose(long handle);

    /** FromReflectedMethod and the host's probe query. */
    static native boolean isEnabled(Method method);
}
