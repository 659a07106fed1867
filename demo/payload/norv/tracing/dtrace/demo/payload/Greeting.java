package norv.tracing.dtrace.demo.payload;

import java.util.function.Supplier;

/**
 * The class the demo defines from bytes. It is compiled on its own and shipped
 * as a resource, not as a class, so the demo's own loader cannot find it.
 */
public final class Greeting implements Supplier<String> {
    @Override
    public String get() {
        return "hello from " + getClass().getName() + ", defined in loader '"
                + getClass().getClassLoader().getName() + "'";
    }
}
