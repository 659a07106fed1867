package norv.tracing.dtrace;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;

/**
 * What later JDKs tell of a class that JDK 11, the oldest the framework runs
 * on, does not: looked up once, where the running JDK has them. On a JDK
 * without them no class is sealed (Java 17) or hidden (Java 15). Asked
 * through reflection rather than method handles: this is on the first
 * activation's path, where a method handle's first call costs the JVM
 * milliseconds to spin its forms.
 */
final class ClassTraits {
    private static final Method IS_SEALED = query("isSealed");
    private static final Method IS_HIDDEN = query("isHidden");

    private ClassTraits() {}

    private static Method query(String name) {
        try {
            return Class.class.getMethod(name);
        } catch (NoSuchMethodException older) {
            return null;
        }
    }

    /** Whether the class is sealed; false where the JDK has no sealed classes. */
    static boolean isSealed(Class<?> type) {
        return ask(IS_SEALED, type);
    }

    /** Whether the class is hidden; false where the JDK has no hidden classes. */
    static boolean isHidden(Class<?> type) {
        return ask(IS_HIDDEN, type);
    }

    private static boolean ask(Method query, Class<?> type) {
        if (query == null) {
            return false;
        }
        try {
            return (Boolean) query.invoke(type);
        } catch (InvocationTargetException failed) {
            Throwable cause = failed.getCause();
            if (cause instanceof RuntimeException) {
                throw (RuntimeException) cause;
            }
            if (cause instanceof Error) {
                throw (Error) cause;
            }
            throw new IllegalStateException(cause);
        } catch (IllegalAccessException impossible) {
            throw new IllegalStateException(impossible);
        }
    }
}
