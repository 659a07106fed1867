package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.util.Map;
import norv.tracing.dtrace.host.ReferenceHost;
import norv.tracing.dtrace.host.Registration;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/** The life cycle through the public API on the full host: declare, create, activate, query, close. */
@Tag("full")
class PublicApiLifeCycleTest {
    @BeforeAll
    static void bindHost() {
        assertTrue(JVM.isSupported0());
    }

    @AfterEach
    void everythingReleased() {
        assertEquals(0, ReferenceHost.activationCount(), "a test left an activation live");
        HostAccounting.assertOnlyHostRecordLive();
    }

    @Test
    void aDeclaredProviderIsActivatedQueriedAndClosed() throws Exception {
        Method orderPlaced = ShopProbes.class.getMethod("orderPlaced", String.class, int.class);
        Method cartEmptied = ShopProbes.class.getMethod("cartEmptied");
        assertTrue(Tracing.isSupported());
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        DTraceProvider plain = new DTraceProvider("plain", new DTraceProbe[] {
                new DTraceProbe(TracedMethods.method("open"), "open", "entry")}, Map.of());
        long disposals = ReferenceHost.entryPointCalls("JVM_DTraceDispose");

        Activation activation = Tracing.activate("shop-module", shop, plain);
        long handle = activation.getHandle();
        try {
            assertTrue(activation.isActive());
            Registration registration = ReferenceHost.registration(handle);
            assertEquals("shop-module", registration.module);
            assertEquals(2, registration.providers.size());
            Registration.Provider registered = registration.providers.get(0);
            assertEquals("shop", registered.name);
            assertArrayEquals(new int[] {6, 5, 5, 1, 1, 0, 1, 1, 0, 1, 1, 0, 4, 1, 0}, registered.attributes);
            // Probes come ordered by probe name.
            assertEquals("", registered.probes.get(0).function);
            assertEquals("cartEmptied", registered.probes.get(0).name);
            assertEquals(ReferenceHost.methodId(cartEmptied), registered.probes.get(0).methodId);
            assertEquals("checkout", registered.probes.get(1).function);
            assertEquals("order-placed", registered.probes.get(1).name);
            assertEquals(ReferenceHost.methodId(orderPlaced), registered.probes.get(1).methodId);
            assertEquals("plain", registration.providers.get(1).name);

            // The reference host exposes no flags to Java: its probe handles ask the library.
            assertTrue(shop.toString().contains("(generated class "), shop::toString);
            Probe placed = activation.probe(shop, "order-placed");
            assertFalse(activation.isEnabled(orderPlaced));
            assertFalse(placed.isEnabled());
            assertEquals(1, ReferenceHost.setProbeEnabled(orderPlaced, true));
            assertTrue(activation.isEnabled(orderPlaced));
            assertTrue(placed.isEnabled());
            assertFalse(activation.isEnabled(cartEmptied));
            assertFalse(activation.probe(shop, p -> p.cartEmptied()).isEnabled());
            shop.orderPlaced("tea", 2);  // a probe call does nothing in Java
            shop.cartEmptied();
            assertEquals(1, ReferenceHost.setProbeEnabled(orderPlaced, false));
            assertFalse(activation.isEnabled(orderPlaced));
            ReferenceHost.setProbeEnabled(orderPlaced, true);
        } finally {
            activation.close();
        }
        assertFalse(activation.isActive());
        assertEquals(0, activation.getHandle());
        assertNull(ReferenceHost.registration(handle));
        assertFalse(activation.isEnabled(orderPlaced));
        assertEquals(disposals + 1, ReferenceHost.entryPointCalls("JVM_DTraceDispose"));
        activation.close();
        assertEquals(disposals + 1, ReferenceHost.entryPointCalls("JVM_DTraceDispose"), "closed twice");
        assertEquals(0, ReferenceHost.setProbeEnabled(orderPlaced, true), "the probe outlived the close");
    }

    @Test
    void aRefusedActivationIsInactive() {
        long calls = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        ReferenceHost.setRefuseActivation(true);
        try (Activation activation = Tracing.activate("refused", Tracing.newProvider(ShopProbes.class))) {
            assertFalse(activation.isActive());
            assertEquals(InactiveReason.HOST_REFUSED_OR_NO_MEMORY, activation.inactiveReason());
            assertFalse(activation.isEnabled(ShopProbes.class.getMethods()[0]));
        } finally {
            ReferenceHost.setRefuseActivation(false);
        }
        assertEquals(calls + 1, ReferenceHost.entryPointCalls("JVM_DTraceActivate"));
    }

    /** A provider whose probes the framework's checks read, and whose read by the library throws. */
    static final class ThrowsToTheLibrary extends DTraceProvider {
        final IllegalStateException thrown = new IllegalStateException("not to the library");

        ThrowsToTheLibrary() {
            super("throws-to-the-library",
                    new DTraceProbe[] {new DTraceProbe(ShopProbes.class.getMethods()[0], "", "p")}, Map.of());
        }

        @Override
        public DTraceProbe[] getProbes() {
            boolean byTheLibrary = StackWalker.getInstance().walk(frames -> frames.skip(1).findFirst())
                    .map(caller -> caller.getClassName().equals(JVM.class.getName())
                            && caller.getMethodName().equals("activate0"))
                    .orElse(false);
            if (byTheLibrary) {
                throw thrown;
            }
            return super.getProbes();
        }
    }

    // The host's IllegalStateException makes an inactive activation; one a
    // provider throws while the library reads it is the provider's, and
    // reaches the caller as it was.
    @Test
    void aProvidersOwnIllegalStateExceptionReachesTheCaller() {
        ThrowsToTheLibrary provider = new ThrowsToTheLibrary();
        IllegalStateException thrown = assertThrows(IllegalStateException.class,
                () -> Tracing.activate("throws-to-the-library", provider));
        assertSame(provider.thrown, thrown);
        assertEquals(0, ReferenceHost.activationCount());
    }

    @Test
    void classDefinerDefinesThroughTheLibrary() {
        byte[] bytes = ClassFiles.minimal("api/defined/Through");
        long allocations = ReferenceHost.allocations(HostAccounting.LIBRARY_TAGS);
        Class<?> defined = ClassDefiner.defineClass(new ClassLoader(getClass().getClassLoader()) {},
                "api.defined.Through", bytes, 0, bytes.length);
        assertNotNull(defined);
        assertEquals("api.defined.Through", defined.getName());
        assertEquals(allocations + 1, ReferenceHost.allocations(HostAccounting.LIBRARY_TAGS));
    }
}
