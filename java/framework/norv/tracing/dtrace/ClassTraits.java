package norv.tracing.dtrace;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;

/**
 * What later JDKs tell of a class that JDK 11, the oldest the framework runs
 * on, does not: looked up once, where the running JDK has them. On a JDK
 * without them no class is sealed (Java 17) or hidden (Java 15).
 */
final class ClassTraits {
    private static final MethodHandle IS_SEALED = query("isSealed");
    private static final MethodHandle IS_HIDDEN = query("isHidden");

    private ClassTraits() {}

    private static MethodHandle query(String name) {
        try {
            return MethodHandles.publicLookup().findVirtual(Class.class, name, MethodType.methodType(boolean.class));
        } catch (NoSuchMethodException | IllegalAccessException older) {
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

    private static boolean ask(MethodHandle query, Class<?> type) {
        if (query == null) {
            return false;
        }
        try {
            return (boolean) query.invokeExact(type);
        } catch (RuntimeException | Error failed) {
            throw failed;
        } catch (Throwable impossible) {
            throw new IllegalStateException(impossible);
        }
    }
}
