package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The rules of names and arguments, applied in Java on every machine: the
 * table of names that the USDT host's own suite reads too, and the refusals
 * of describe, newProvider and activate, with the host's messages.
 */
@Tag("full")
class ProbeRulesTest {
    /** Methods of every arity around the limit, which the cases pick by their parameter count. */
    interface Arities {
        void none();

        void six(long a, long b, long c, long d, long e, long f);

        void seven(long a, long b, long c, long d, long e, long f, long g);

        void twelve(long a, long b, long c, long d, long e, long f, long g, long h, long i, long j, long k, long l);

        void thirteen(long a, long b, long c, long d, long e, long f, long g, long h, long i, long j, long k, long l,
                long m);
    }

    @ProviderName("shop")
    interface SpacedProbe {
        @ProbeName("order start")
        void orderStart(long id);
    }

    @ProviderName("sh:op")
    interface ColonProvider {
        void go();
    }

    interface TooWide {
        void seven(long a, long b, long c, long d, long e, long f, long g);
    }

    static Stream<Arguments> sharedTable() throws IOException {
        String file = System.getProperty("vetl.test.probeNames");
        List<Arguments> cases = new ArrayList<>();
        for (String line : Files.readAllLines(Path.of(file), StandardCharsets.UTF_8)) {
            if (line.isEmpty() || line.startsWith("#")) {
                continue;
            }
            int tab = line.indexOf('\t');
            String expected = line.substring(tab + 1);
            cases.add(Arguments.of(line, unescaped(line.substring(0, tab)), expected.equals("-") ? null : expected));
        }
        return cases.stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("sharedTable")
    void namesAreJudgedAsTheHostJudgesThem(String line, String name, String problem) {
        assertEquals(problem, ProbeRules.nameProblem(name), line);
    }

    static Method arity(int parameters) {
        for (Method method : Arities.class.getMethods()) {
            if (method.getParameterCount() == parameters) {
                return method;
            }
        }
        throw new IllegalArgumentException("no method of " + parameters + " parameters");
    }

    // The host's refusals (host/usdt: refusalOf), case for case.
    static Stream<Arguments> refusals() {
        int most = Tracing.MAX_ARGUMENTS;
        return Stream.of(
                Arguments.of("shop", "order-start", most, null),
                Arguments.of("shop", "order start", 0, "shop:order start: the probe name contains whitespace"),
                Arguments.of("sh:op", "go", 0, "sh:op:go: the provider name contains ':'"),
                Arguments.of("", "go", 0, ":go: the provider name is empty"),
                Arguments.of("shop", "", 0, "shop:: the probe name is empty"),
                Arguments.of("shop", "order-start", most + 1,
                        "shop:order-start has " + (most + 1) + " arguments; at most " + most));
    }

    @ParameterizedTest(name = "{0}:{1} with {2}")
    @MethodSource("refusals")
    void activationRefusesWhatTheHostWouldWithItsMessage(String provider, String probe, int arguments,
            String refusal) {
        DTraceProvider described = new DTraceProvider(provider,
                new DTraceProbe[] {new DTraceProbe(arity(arguments), "f", probe)}, Map.of());
        assertEquals(refusal, ProbeRules.refusal(described));
        if (refusal == null) {
            try (Activation activation = Tracing.activate("rules", described)) {
                assertTrue(activation.isActive(), activation::toString);
            }
            return;
        }
        IllegalArgumentException thrown =
                assertThrows(IllegalArgumentException.class, () -> Tracing.activate("rules", described));
        assertEquals(refusal, thrown.getMessage());
    }

    @Test
    void aProviderWithoutProbesIsJudgedByItsName() {
        assertEquals("a b: the provider name contains whitespace",
                ProbeRules.refusal(new DTraceProvider("a b", new DTraceProbe[0], Map.of())));
        assertNull(ProbeRules.refusal(new DTraceProvider("ab", new DTraceProbe[0], Map.of())));
    }

    static Stream<Arguments> refusedInterfaces() {
        int most = Tracing.MAX_ARGUMENTS;
        return Stream.of(
                Arguments.of(SpacedProbe.class, "shop:order start: the probe name contains whitespace"),
                Arguments.of(ColonProvider.class, "sh:op:go: the provider name contains ':'"),
                Arguments.of(TooWide.class, most < 7 ? "TooWide:seven has 7 arguments; at most " + most : null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedInterfaces")
    void describeAndNewProviderRefuseTheSame(Class<?> providerInterface, String refusal) {
        if (refusal == null) {
            assertFalse(Tracing.describe(providerInterface).getProviderName().isEmpty());
            return;
        }
        assertEquals(refusal,
                assertThrows(IllegalArgumentException.class, () -> Tracing.describe(providerInterface)).getMessage());
        assertEquals(refusal, assertThrows(IllegalArgumentException.class,
                () -> Tracing.newProvider(providerInterface)).getMessage());
    }

    // The table's text: ASCII, with \\uXXXX for any other UTF-16 unit.
    private static String unescaped(String text) {
        StringBuilder units = new StringBuilder();
        for (int at = 0; at < text.length(); at++) {
            if (text.charAt(at) == '\\' && at + 6 <= text.length() && text.charAt(at + 1) == 'u') {
                units.append((char) Integer.parseInt(text.substring(at + 2, at + 6), 16));
                at += 5;
            } else {
                units.append(text.charAt(at));
            }
        }
        return units.toString();
    }
}
