package norv.tracing.dtrace.reliability;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;

/**
 * Real methods for probes to point at, dealt out so that no two threads share
 * one: the host keeps a probe's enabled state per method, so a thread can then
 * check its own toggles without another thread's activations interfering.
 */
final class ProbeMethods {
    private ProbeMethods() {}

    private static final Class<?>[] SOURCES = {
        Math.class, StrictMath.class, String.class, Integer.class, Long.class, Character.class, Arrays.class,
        java.util.Collections.class, java.util.Objects.class, Double.class, Float.class, Short.class, Byte.class,
    };

    /** The methods of thread {@code index} among {@code threads}; none empty. */
    static List<List<Method>> dealt(int threads) {
        List<Method> all = new ArrayList<>();
        for (Class<?> source : SOURCES) {
            all.addAll(Arrays.asList(source.getDeclaredMethods()));
        }
        // getDeclaredMethods promises no order; sort so that a seed deals the same hand.
        all.sort(Comparator.comparing(Method::toGenericString));
        List<List<Method>> hands = new ArrayList<>();
        for (int thread = 0; thread < threads; thread++) {
            hands.add(new ArrayList<>());
        }
        for (int index = 0; index < all.size(); index++) {
            hands.get(index % threads).add(all.get(index));
        }
        if (hands.get(threads - 1).isEmpty()) {
            throw new IllegalStateException("too few methods for " + threads + " threads");
        }
        return hands;
    }

    /** A method that no probe of these programs ever points at. */
    static Method unregistered() {
        try {
            return Object.class.getMethod("hashCode");
        } catch (NoSuchMethodException impossible) {
            throw new AssertionError(impossible);
        }
    }
}
