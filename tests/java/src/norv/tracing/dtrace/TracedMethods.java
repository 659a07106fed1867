package norv.tracing.dtrace;

import java.lang.reflect.Method;

/** Methods for probes to be tied to. */
final class TracedMethods {
    private TracedMethods() {}

    static void open() {}

    static int read(int count) {
        return count;
    }

    static void close() {}

    void onInstance(String text) {}

    /** One of the methods above, by name. */
    static Method method(String name) {
        for (Method method : TracedMethods.class.getDeclaredMethods()) {
            if (method.getName().equals(name)) {
                return method;
            }
        }
        throw new IllegalArgumentException("no traced method " + name);
    }
}
