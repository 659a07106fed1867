package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.NameAttributes;
import com.norv.tracing.dtrace.StabilityLevel;
import java.util.Map;
import java.util.function.Supplier;
import java.util.stream.Stream;
import norv.tracing.dtrace.ScriptedProvider.Fault;
import norv.tracing.dtrace.host.ReferenceHost;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Tracing.activate on the full host: what it refuses before the library reads, and why it is inactive. */
@Tag("full")
class ActivateRulesTest {
    @BeforeAll
    static void bindHost() {
        assertTrue(JVM.isSupported0());
    }

    @AfterEach
    void everythingReleased() {
        ReferenceHost.setRefuseActivation(false);
        ReferenceHost.setSupported((byte) 1);
        ReferenceHost.clearFailures();
        assertEquals(0, ReferenceHost.activationCount(), "a test left an activation live");
        HostAccounting.assertOnlyHostRecordLive();
    }

    static DTraceProbe probe(String method, String name) {
        return new DTraceProbe(TracedMethods.method(method), "", name);
    }

    static DTraceProvider plain(String name) {
        return new DTraceProvider(name, new DTraceProbe[] {probe("open", "entry")}, Map.of());
    }

    static DTraceProbe nullFrom(String method) {
        return new ScriptedProbe(TracedMethods.method("read"), "read", "entry", method, Fault.RETURN_NULL);
    }

    /** A hand-made provider whose probes and name are whatever it is given. */
    static DTraceProvider handMade(String name, DTraceProbe... probes) {
        return new DTraceProvider("unused", new DTraceProbe[0], Map.of()) {
            @Override
            public String getProviderName() {
                return name;
            }

            @Override
            public DTraceProbe[] getProbes() {
                return probes;
            }
        };
    }

    static Stream<Arguments> nulls() {
        DTraceProvider noStability = new DTraceProvider("no-stability", new DTraceProbe[0], Map.of()) {
            @Override
            public StabilityLevel getDataStabilityFor(Class<?> group) {
                return group == NameAttributes.class ? null : super.getDataStabilityFor(group);
            }
        };
        DTraceProvider noDependency = new DTraceProvider("no-dependency", new DTraceProbe[0], Map.of()) {
            @Override
            public DependencyClass getDependencyClassFor(Class<?> group) {
                return null;
            }
        };
        return Stream.of(
                Arguments.of(handMade(null, probe("open", "entry")), "providers[1].getProviderName() returned null"),
                Arguments.of(handMade("p", probe("open", "entry"), nullFrom("getProbeName")),
                        "providers[1].getProbes()[1].getProbeName() returned null"),
                Arguments.of(handMade("p", nullFrom("getFunctionName")),
                        "providers[1].getProbes()[0].getFunctionName() returned null"),
                Arguments.of(handMade("p", nullFrom("getMethod")),
                        "providers[1].getProbes()[0].getMethod() returned null"),
                Arguments.of(handMade("p", probe("open", "entry"), null), "providers[1].getProbes()[1] is null"),
                Arguments.of(handMade("p", (DTraceProbe[]) null), "providers[1].getProbes() returned null"),
                Arguments.of(noStability, "providers[1].getDataStabilityFor(NameAttributes) returned null"),
                Arguments.of(noDependency, "providers[1].getDependencyClassFor(ProviderAttributes) returned null"));
    }

    @ParameterizedTest(name = "{1}")
    @MethodSource("nulls")
    void aNullFromAHandMadeProviderIsRefusedBeforeTheLibraryReads(DTraceProvider faulty, String message) {
        long calls = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        long allocations = ReferenceHost.allocations(HostAccounting.LIBRARY_TAGS);
        NullPointerException refused = assertThrows(NullPointerException.class,
                () -> Tracing.activate("nulls", plain("first"), faulty));
        assertEquals(message, refused.getMessage());
        assertEquals(calls, ReferenceHost.entryPointCalls("JVM_DTraceActivate"), "the host was called");
        assertEquals(allocations, ReferenceHost.allocations(HostAccounting.LIBRARY_TAGS), "the library read it");
    }

    @Test
    void anExceptionOfAProvidersMethodReachesTheCallerUnchanged() {
        ScriptedProbe throwing = new ScriptedProbe(TracedMethods.method("read"), "read", "entry", "getProbeName",
                Fault.THROW);
        IllegalStateException thrown = assertThrows(IllegalStateException.class,
                () -> Tracing.activate("throws", handMade("p", throwing)));
        assertEquals(throwing.thrown, thrown);
    }

    static Stream<Arguments> duplicates() {
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        DTraceProvider plain = plain("twice");
        return Stream.of(
                Arguments.of("one provider twice", (Supplier<Object[]>) () -> new Object[] {shop, plain, shop},
                        "providers[0] and providers[2] are the same provider"),
                Arguments.of("a provider and its description", (Supplier<Object[]>) () ->
                        new Object[] {shop, Tracing.providerOf(shop)}, "providers[0] and providers[1] are the same"),
                Arguments.of("one description twice", (Supplier<Object[]>) () -> new Object[] {plain, plain},
                        "are the same provider"),
                Arguments.of("two providers of one interface", (Supplier<Object[]>) () ->
                        new Object[] {shop, Tracing.newProvider(ShopProbes.class)},
                        "providers[0] and providers[1] are both named shop"),
                Arguments.of("two descriptions of one name", (Supplier<Object[]>) () ->
                        new Object[] {plain("a"), plain("b"), plain("a")},
                        "providers[0] and providers[2] are both named a"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("duplicates")
    void aDuplicateIsRefused(String description, Supplier<Object[]> providers, String message) {
        long calls = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        IllegalArgumentException refused = assertThrows(IllegalArgumentException.class,
                () -> Tracing.activate("duplicates", providers.get()));
        assertTrue(refused.getMessage().contains(message), refused.getMessage());
        assertEquals(calls, ReferenceHost.entryPointCalls("JVM_DTraceActivate"), "the host was called");
    }

    @Test
    void noProvidersGiveAnInactiveActivationThatCallsNothing() {
        long activations = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        long supportQueries = ReferenceHost.entryPointCalls("JVM_DTraceIsSupported");
        long allocations = ReferenceHost.allocations(null);
        Activation activation = Tracing.activate("empty");
        activation.close();
        assertFalse(activation.isActive());
        assertEquals(0, activation.getHandle());
        assertEquals(InactiveReason.NO_PROVIDERS, activation.inactiveReason());
        assertEquals(activations, ReferenceHost.entryPointCalls("JVM_DTraceActivate"));
        assertEquals(supportQueries, ReferenceHost.entryPointCalls("JVM_DTraceIsSupported"));
        assertEquals(allocations, ReferenceHost.allocations(null));
    }

    @Test
    void anActiveActivationHasNoReasonUntilItIsClosed() {
        Activation activation = Tracing.activate("reasons", Tracing.newProvider(ShopProbes.class));
        try {
            assertTrue(activation.isActive());
            assertNull(activation.inactiveReason());
        } finally {
            activation.close();
        }
        assertEquals(InactiveReason.CLOSED, activation.inactiveReason());
        assertTrue(activation.toString().contains("inactive: CLOSED"), activation.toString());
    }

    @Test
    void aHostThatCannotTraceNowIsNotAskedToActivate() {
        long calls = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        ReferenceHost.setSupported((byte) 0);
        try (Activation activation = Tracing.activate("unsupported", plain("p"))) {
            assertEquals(InactiveReason.HOST_CANNOT_TRACE, activation.inactiveReason());
        }
        assertEquals(calls, ReferenceHost.entryPointCalls("JVM_DTraceActivate"));
    }

    @Test
    void noHandleFromTheHostIsRefusalOrNoMemory() {
        long calls = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        ReferenceHost.setRefuseActivation(true);
        try (Activation refused = Tracing.activate("refused", plain("p"))) {
            assertEquals(InactiveReason.HOST_REFUSED_OR_NO_MEMORY, refused.inactiveReason());
        }
        ReferenceHost.setRefuseActivation(false);
        assertEquals(calls + 1, ReferenceHost.entryPointCalls("JVM_DTraceActivate"));

        ReferenceHost.failAllocation(HostAccounting.LIBRARY_TAGS, 0);
        try (Activation starved = Tracing.activate("starved", plain("p"))) {
            assertEquals(InactiveReason.HOST_REFUSED_OR_NO_MEMORY, starved.inactiveReason());
        }
        assertEquals(calls + 1, ReferenceHost.entryPointCalls("JVM_DTraceActivate"), "the host was asked");
    }
}
