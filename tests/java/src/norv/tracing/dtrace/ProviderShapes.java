package norv.tracing.dtrace;

import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.util.List;

/** Provider interfaces of every shape the framework accepts, for the generated classes. */
final class ProviderShapes {
    private ProviderShapes() {}

    interface Overloads {
        @ProbeName("int")
        void sent(int count);

        @ProbeName("long")
        void sent(long count);

        @ProbeName("text")
        void sent(String text, int count);

        @ProbeName("none")
        void sent();
    }

    interface Events<T> {
        void event(T value);
    }

    // Redeclared: the compiler adds a bridge event(Object), which is not a probe.
    interface Texts extends Events<String> {
        @Override
        void event(String value);
    }

    // Not redeclared: the probe is Events.event(Object).
    interface Numbers extends Events<Integer> {}

    interface Varargs {
        void words(String... words);

        void counts(int first, long... rest);
    }

    interface Base {
        @FunctionName("base")
        void started(long id);
    }

    @ProviderName("derived")
    interface Derived extends Base {
        void stopped(long id, boolean ok);
    }

    interface Primitives {
        void integral(byte b, short s, char c, int i, long l, boolean z);

        void floating(float f, double d);
    }

    // More than six parameters: the arguments go boxed.
    interface Seven {
        void seven(int a, long b, double c, float d, String e, char f, List<String> g);
    }

    private interface Secret {
        void secret(Object value);
    }

    /** A private nested interface, which other classes cannot name. */
    static Class<?> secret() {
        return Secret.class;
    }
}
