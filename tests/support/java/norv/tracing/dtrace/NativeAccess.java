package norv.tracing.dtrace;

import java.lang.reflect.Method;

/**
 * The library's natives, bare, for the benchmark and reliability programs,
 * which live in packages of their own. The natives are package-private in
 * {@link JVM}, and the framework above them checks arguments and asks
 * {@code isSupported0} first, which would hide exactly the first calls and
 * bad inputs these programs drive. Each method only forwards, so the compiler
 * inlines it and a loop reaches the native directly.
 */
public final class NativeAccess {
    private NativeAccess() {}

    /** Whether the library loaded; touching this runs no native method. */
    public static boolean libraryLoaded() {
        return JVM.isLoaded();
    }

    /** Why the library could not be loaded, or null when it was. */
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
