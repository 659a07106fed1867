package norv.tracing.dtrace;

import java.lang.reflect.Method;

/**
 * The library's natives, reachable from the reliability programs. They are
 * package-private in {@link JVM}, and these programs must call them bare: the
 * framework above checks arguments and calls {@code isSupported0} first, which
 * would hide exactly the first calls and bad inputs under test.
 */
public final class ReliabilityNatives {
    private ReliabilityNatives() {}

    /** Whether the library loaded; touching this runs no native method. */
    public static boolean libraryLoaded() {
        return JVM.isLoaded();
    }

    public static Throwable loadFailure() {
        return JVM.loadFailure();
    }

    public static boolean isSupported0() {
        return JVM.isSupported0();
    }

    public static long activate0(String moduleName, Object[] providers) {
        return JVM.activate0(moduleName, providers);
    }

    public static void dispose0(long handle) {
        JVM.dispose0(handle);
    }

    public static boolean isEnabled0(Method method) {
        return JVM.isEnabled0(method);
    }

    public static Class<?> defineClass0(ClassLoader loader, String name, byte[] bytes, int offset, int length) {
        return JVM.defineClass0(loader, name, bytes, offset, length);
    }
}
