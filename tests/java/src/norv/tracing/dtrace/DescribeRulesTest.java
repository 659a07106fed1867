package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ModuleAttributes;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderAttributes;
import com.norv.tracing.dtrace.ProviderName;
import com.norv.tracing.dtrace.StabilityLevel;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Which methods of a provider interface are probes, and which of its annotations count. */
@Tag("full")
class DescribeRulesTest {
    interface Listener<T> {
        void event(T value);
    }

    /** javac adds a bridge event(Object) to this interface. */
    interface StringEvents extends Listener<String> {
        @Override
        void event(String value);
    }

    interface Opening {
        void opened(int descriptor);
    }

    interface AlsoOpening {
        void opened(int descriptor);
    }

    interface OpenedTwice extends Opening, AlsoOpening {}

    interface WithObjectMethods {
        void ping();

        @Override
        String toString();

        @Override
        boolean equals(Object other);

        @Override
        int hashCode();
    }

    @ProviderName("base")
    @ProviderAttributes(name = StabilityLevel.STABLE, data = StabilityLevel.EVOLVING, dependency = DependencyClass.ISA)
    interface Base {
        void first();
    }

    interface Derived extends Base {
        void second();
    }

    @ProviderName("renamed")
    @ModuleAttributes(name = StabilityLevel.STANDARD)
    interface Renamed extends Base {}

    /** Renamed's name overrides Base's, though Base is also a direct super-interface. */
    interface Diamond extends Base, Renamed {}

    @ProviderName("left")
    interface Left {}

    @ProviderName("right")
    interface Right {}

    interface TwoNames extends Left, Right {}

    @ProviderAttributes(name = StabilityLevel.STABLE)
    interface Stable {}

    @ProviderAttributes(name = StabilityLevel.STABLE)
    interface AlsoStable {}

    interface AgreeingParents extends Stable, AlsoStable {
        void p();
    }

    interface NamedX {
        @ProbeName("x")
        void p();
    }

    interface NamedY {
        @ProbeName("y")
        void p();
    }

    interface Disagreeing extends NamedX, NamedY {}

    interface Settled extends NamedX, NamedY {
        @Override
        @ProbeName("z")
        @FunctionName("f")
        void p();
    }

    interface WithDefault {
        default void notAProbe() {}
    }

    interface ReturningValue {
        int count();
    }

    /** A probe as "function:name=Declaring.method(parameters)". */
    static String shape(DTraceProbe probe) {
        return probe + "=" + probe.getMethod().getDeclaringClass().getSimpleName() + "."
                + probe.getMethod().getName() + Arrays.toString(probe.getMethod().getParameterTypes());
    }

    static Stream<Arguments> accepted() {
        return Stream.of(
                Arguments.of(StringEvents.class, "StringEvents",
                        List.of(":event=StringEvents.event[class java.lang.String]")),
                Arguments.of(OpenedTwice.class, "OpenedTwice", List.of(":opened=Opening.opened[int]")),
                Arguments.of(WithObjectMethods.class, "WithObjectMethods", List.of(":ping=WithObjectMethods.ping[]")),
                Arguments.of(Derived.class, "base", List.of(":first=Base.first[]", ":second=Derived.second[]")),
                Arguments.of(Renamed.class, "renamed", List.of(":first=Base.first[]")),
                Arguments.of(Diamond.class, "renamed", List.of(":first=Base.first[]")),
                Arguments.of(AgreeingParents.class, "AgreeingParents", List.of(":p=AgreeingParents.p[]")),
                Arguments.of(Settled.class, "Settled", List.of("f:z=Settled.p[]")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("accepted")
    void theProbesAreTheMethodsTheUserWrote(Class<?> type, String providerName, List<String> probes) {
        DTraceProvider described = Tracing.describe(type);
        assertEquals(providerName, described.getProviderName());
        List<String> shapes = new ArrayList<>();
        for (DTraceProbe probe : described.getProbes()) {
            shapes.add(shape(probe));
        }
        assertEquals(probes, shapes);
    }

    @Test
    void typeAnnotationsAreInheritedEachOnItsOwn() {
        Attributes base = new Attributes(StabilityLevel.STABLE, StabilityLevel.EVOLVING, DependencyClass.ISA);
        assertEquals(base, Tracing.describe(Derived.class).getAttributesFor(ProviderAttributes.class));
        DTraceProvider renamed = Tracing.describe(Diamond.class);
        assertEquals(base, renamed.getAttributesFor(ProviderAttributes.class));
        assertEquals(new Attributes(StabilityLevel.STANDARD, StabilityLevel.PRIVATE, DependencyClass.UNKNOWN),
                renamed.getAttributesFor(ModuleAttributes.class));
        assertEquals(StabilityLevel.STABLE,
                Tracing.describe(AgreeingParents.class).getNameStabilityFor(ProviderAttributes.class));
    }

    static Stream<Arguments> refused() {
        return Stream.of(
                Arguments.of(TwoNames.class, "inherits different @ProviderName"),
                Arguments.of(Disagreeing.class, "redeclare it in Disagreeing"),
                Arguments.of(WithDefault.class, "not default methods"),
                Arguments.of(ReturningValue.class, "does not return void"),
                Arguments.of(String.class, "not a provider interface"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refused")
    void whatCannotBeAProviderIsRefusedWithItsReason(Class<?> type, String reason) {
        IllegalArgumentException refused = assertThrows(IllegalArgumentException.class, () -> Tracing.describe(type));
        assertTrue(refused.getMessage().contains(reason), refused.getMessage());
    }

    @Test
    void aNullInterfaceIsNamed() {
        assertEquals("providerInterface",
                assertThrows(NullPointerException.class, () -> Tracing.describe(null)).getMessage());
        assertEquals("providerInterface",
                assertThrows(NullPointerException.class, () -> Tracing.newProvider(null)).getMessage());
    }

    @Test
    void aProviderWithObjectsMethodsAnswersThemItself() {
        WithObjectMethods provider = Tracing.newProvider(WithObjectMethods.class);
        WithObjectMethods other = Tracing.newProvider(WithObjectMethods.class);
        provider.ping();
        assertTrue(provider.toString().startsWith("provider WithObjectMethods"), provider.toString());
        assertEquals(provider, provider);
        assertNotEquals(provider, other);
        assertEquals(System.identityHashCode(provider), provider.hashCode());
    }

    interface Unordered {
        void zulu();

        @ProbeName("alpha")
        void yankee();

        @FunctionName("b")
        void mike();

        @FunctionName("a")
        @ProbeName("mike")
        void mikeToo();
    }

    @Test
    void describedProbesAreOrderedByNameThenFunctionAndGivenOnesKeepTheirOrder() {
        List<String> described = new ArrayList<>();
        for (DTraceProbe probe : Tracing.describe(Unordered.class).getProbes()) {
            described.add(probe.toString());
        }
        assertEquals(List.of(":alpha", "a:mike", "b:mike", ":zulu"), described);

        DTraceProbe[] given = {new DTraceProbe(TracedMethods.method("open"), "", "zulu"),
                new DTraceProbe(TracedMethods.method("close"), "", "alpha")};
        DTraceProbe[] kept = new DTraceProvider("given", given, Map.of()).getProbes();
        assertEquals(Arrays.asList(given), Arrays.asList(kept));
        assertFalse(kept == given, "the probes are not a copy");
    }
}
