package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.List;
import norv.tracing.dtrace.UsdtProbes.Shop;
import norv.tracing.dtrace.usdt.UsdtFiring;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * An activation that is never closed: withdrawn once it and its providers are
 * unreachable, kept while a provider is still in use.
 */
@Tag("usdt")
class UnclosedActivationTest {
    // Long enough for any collector to find a dropped object many times over.
    private static final long WAIT_NANOS = 30_000_000_000L;

    private static String activateAndForget() {
        Tracing.activate("forgotten", Tracing.newProvider(Shop.class));
        List<String> objects = UsdtFiring.loadedObjects();
        return objects.get(objects.size() - 1);
    }

    @Test
    void anUnreachableActivationIsDisposedAndOneWhoseProviderIsHeldIsNot() throws IOException, InterruptedException {
        Shop held = Tracing.newProvider(Shop.class);
        Tracing.activate("held", held);
        DTraceProvider description = Tracing.providerOf(held);
        try {
            String heldObject = UsdtFiring.loadedObjects().get(0);
            String forgotten = activateAndForget();
            assertEquals(heldObject, forgotten, "one provider, one object, shared by both activations");
            assertEquals(List.of(heldObject, forgotten), UsdtFiring.loadedObjects());

            // The cleaner's thread disposes: the activation leaves the host's
            // list, and the object stays for the held one.
            long deadline = System.nanoTime() + WAIT_NANOS;
            while (UsdtFiring.loadedObjects().size() > 1 && System.nanoTime() < deadline) {
                System.gc();
                Thread.sleep(20);
            }
            assertEquals(List.of(heldObject), UsdtFiring.loadedObjects(), "the forgotten activation is disposed");
            assertTrue(UsdtProbes.isMapped(heldObject), "and the object stays mapped for the held one");

            // The collections that cleared the forgotten one saw this one too.
            assertEquals(1, description.liveActivations.size());
            Activation kept = description.liveActivations.iterator().next();
            assertTrue(kept.isActive());
            kept.close();
            assertTrue(description.liveActivations.isEmpty(), "a closed activation is let go");
            assertFalse(UsdtFiring.loadedObjects().contains(heldObject));
            assertTrue(UsdtProbes.unloadedOnceCollected(heldObject), "and its object is unloaded");
        } finally {
            description.liveActivations.forEach(Activation::close);
        }
    }
}
