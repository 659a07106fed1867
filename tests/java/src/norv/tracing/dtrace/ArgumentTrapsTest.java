package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Probe arguments that look like numbers to whoever declares them but reach
 * tracers as text (a wrapper, an array, varargs): activating their provider
 * works, and each such argument is said once through the framework's
 * logger, with what tracers get and what to declare instead, however often
 * the provider is activated.
 */
@Tag("full")
class ArgumentTrapsTest {
    @ProviderName("argument-traps")
    interface Trapped {
        @ProbeName("boxed")
        void boxed(Long order);

        @ProbeName("array")
        void array(int id, long[] sizes);

        @ProbeName("varargs")
        void varargs(String what, long... values);

        @ProbeName("plain")
        void plain(long order, String customer, Object thing, boolean flag);
    }

    private static final Logger FRAMEWORK = Logger.getLogger(TracingReport.LOGGER);
    private static final List<LogRecord> LOGGED = new CopyOnWriteArrayList<>();
    private static final Handler CAPTURE = new Handler() {
        @Override
        public void publish(LogRecord logged) {
            LOGGED.add(logged);
        }

        @Override
        public void flush() {}

        @Override
        public void close() {}
    };

    @BeforeAll
    static void activateTwice() {
        // Captured only: the suite's output stays that of its tests.
        FRAMEWORK.setUseParentHandlers(false);
        FRAMEWORK.addHandler(CAPTURE);
        for (int time = 0; time < 2; time++) {
            try (Activation activation = Tracing.activate("traps", Tracing.newProvider(Trapped.class))) {
                assertTrue(activation.isActive(), activation::toString);
            }
        }
    }

    @AfterAll
    static void stopCapturing() {
        FRAMEWORK.removeHandler(CAPTURE);
        FRAMEWORK.setUseParentHandlers(true);
    }

    static List<String> traps() {
        return LOGGED.stream().filter(logged -> logged.getLevel() == Level.INFO)
                .map(LogRecord::getMessage).filter(message -> message.startsWith("argument-traps:"))
                .collect(Collectors.toList());
    }

    // <probe>, the argument's place, what it is said to be, what tracers get, what to declare.
    static Stream<Arguments> cases() {
        return Stream.of(
                Arguments.of("boxed", 1, "is java.lang.Long", "(int64)arg0 prints its address", "declare long"),
                Arguments.of("array", 2, "is long[]", "[J@", "declare the elements as arguments of their own"),
                Arguments.of("varargs", 2, "is long... (varargs)", "[J@",
                        "declare the elements as arguments of their own"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void eachTrapIsSaidOnceWithWhatTracersGetAndWhatToDeclare(String probe, int place, String declared,
            String tracersGet, String instead) {
        String start = "argument-traps:" + probe + ": argument " + place + " of " + Trapped.class.getName() + "."
                + probe + " ";
        List<String> said = traps().stream().filter(text -> text.startsWith(start)).collect(Collectors.toList());
        assertEquals(1, said.size(), () -> "said " + said.size() + " times, in " + traps());
        for (String words : List.of(declared, tracersGet, instead)) {
            assertTrue(said.get(0).contains(words), () -> said.get(0) + " lacks: " + words);
        }
    }

    @Test
    void primitivesStringsAndObjectsAreNoTrap() {
        assertEquals(cases().count(), traps().size(), () -> "traps said: " + traps());
    }
}
