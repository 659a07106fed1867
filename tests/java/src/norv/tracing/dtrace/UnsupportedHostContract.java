package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.lang.reflect.Method;
import java.util.Map;
import java.util.function.Supplier;
import java.util.stream.Stream;
import norv.tracing.dtrace.host.ReferenceHost;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What a host that cannot trace must give: no support, handle 0 without a
 * look at the arguments, no host entry point called and nothing kept. Each
 * such host runs these in a JVM of its own, through a tagged subclass.
 */
abstract class UnsupportedHostContract {
    private static final String[] ENTRY_POINTS = {"JVM_DTraceGetVersion", "JVM_DTraceIsSupported",
            "JVM_DTraceActivate", "JVM_DTraceDispose", "JVM_DTraceIsProbeEnabled"};

    @AfterEach
    void nothingLive() {
        HostAccounting.assertNothingLive();
    }

    @Test
    void supportIsFalseAndTheLookupRanOnceAndGaveItsBlockBack() {
        for (int call = 0; call < 3; call++) {
            assertFalse(JVM.isSupported0());
        }
        assertEquals(1, ReferenceHost.allocations(HostAccounting.LOOKUP_TAGS));
        assertEquals(1, ReferenceHost.releases(HostAccounting.LOOKUP_TAGS));
        assertEquals(0, ReferenceHost.liveBlocks(HostAccounting.LOOKUP_TAGS));
    }

    static Stream<Arguments> providerArrays() {
        ScriptedProvider throwing = new ScriptedProvider("throwing").failing("getProbes", null,
                ScriptedProvider.Fault.THROW);
        DTraceProvider real = new DTraceProvider("real", new DTraceProbe[] {
                new DTraceProbe(TracedMethods.method("open"), "open", "entry")}, Map.of());
        return Stream.of(
                Arguments.of("null array", (Supplier<Object[]>) () -> null),
                Arguments.of("empty array", (Supplier<Object[]>) () -> new Object[0]),
                Arguments.of("a real provider", (Supplier<Object[]>) () -> new Object[] {real}),
                Arguments.of("a null element", (Supplier<Object[]>) () -> new Object[] {null}),
                Arguments.of("a provider that throws", (Supplier<Object[]>) () -> new Object[] {throwing}));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("providerArrays")
    void activationGivesZeroWithoutReadingTheProviders(String description, Supplier<Object[]> providers) {
        long libraryAllocations = ReferenceHost.allocations(HostAccounting.LIBRARY_TAGS);
        assertEquals(0, JVM.activate0("unsupported", providers.get()));
        assertEquals(libraryAllocations, ReferenceHost.allocations(HostAccounting.LIBRARY_TAGS));
    }

    @Test
    void probeQueryAndDisposalFindNoHost() {
        assertFalse(JVM.isSupported0());
        assertFalse(JVM.isEnabled0(TracedMethods.method("open")));
        assertFalse(JVM.isEnabled0(null));
        JVM.dispose0(1);
        JVM.dispose0(0);
    }

    @Test
    void noTracingEntryPointIsEverCalled() {
        assertFalse(JVM.isSupported0());
        assertEquals(0, JVM.activate0("unsupported", new Object[0]));
        JVM.isEnabled0(TracedMethods.method("open"));
        JVM.dispose0(7);
        for (String entryPoint : ENTRY_POINTS) {
            assertEquals(0, ReferenceHost.entryPointCalls(entryPoint), entryPoint);
        }
    }

    @Test
    void thePublicApiReportsTracingDisabled() throws Exception {
        Method orderPlaced = ShopProbes.class.getMethod("orderPlaced", String.class, int.class);
        assertFalse(Tracing.isSupported());
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        try (Activation activation = Tracing.activate("unsupported", shop)) {
            assertFalse(activation.isActive());
            assertEquals(0, activation.getHandle());
            assertEquals(InactiveReason.HOST_CANNOT_TRACE, activation.inactiveReason());
            assertFalse(activation.isEnabled(orderPlaced));
            shop.orderPlaced("tea", 1);
        }
        assertEquals(0, ReferenceHost.entryPointCalls("JVM_DTraceActivate"));
        assertEquals(0, ReferenceHost.entryPointCalls("JVM_DTraceDispose"));
    }

    @Test
    void classDefinitionNeedsNoTracing() throws Exception {
        byte[] bytes = ClassFiles.minimal("unsupported/host/Defined");
        Class<?> defined = JVM.defineClass0(new ClassLoader(getClass().getClassLoader()) {},
                "unsupported.host.Defined", bytes, 0, bytes.length);
        assertNotNull(defined);
        assertEquals("unsupported.host.Defined", defined.getName());
        byte[] more = ClassFiles.minimal("unsupported/host/ThroughTheApi");
        assertNotNull(ClassDefiner.defineClass(new ClassLoader(getClass().getClassLoader()) {},
                "unsupported.host.ThroughTheApi", more, 0, more.length));
    }
}
