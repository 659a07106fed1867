package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import norv.tracing.dtrace.UsdtProbes.CountedText;
import norv.tracing.dtrace.UsdtProbes.Shop;
import norv.tracing.dtrace.host.ReferenceHost;
import norv.tracing.dtrace.usdt.UsdtFiring;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * The reference host has no firing of its own: the USDT host's service finds
 * nothing to bind, and probe calls stay no-ops even while enabled.
 */
@Tag("no-firing")
class NoFiringServiceTest {
    @Test
    void probeCallsDoNothingWithoutAFiringService() {
        assertTrue(Tracing.isSupported(), "the reference host traces");
        assertNull(FiringService.get(), "no implementation is available");
        assertFalse(UsdtFiring.isBound());
        assertNotNull(UsdtFiring.bindFailure(), "the reason it is not");
        assertTrue(UsdtFiring.loadedObjects().isEmpty());

        Shop shop = Tracing.newProvider(Shop.class);
        CountedText customer = new CountedText();
        try (Activation activation = Tracing.activate("junit", shop)) {
            ReferenceHost.setProbeEnabled(UsdtProbes.ORDER_START, true);
            assertTrue(activation.isEnabled(UsdtProbes.ORDER_START));
            shop.orderStart(1, customer);
            assertEquals(0, customer.conversions.get(), "nothing fires, nothing is converted");
        }
    }
}
