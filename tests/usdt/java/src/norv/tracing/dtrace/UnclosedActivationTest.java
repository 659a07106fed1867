package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Paths;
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
    void anUnreachableActivationIsDisposedAndOneWhoseProviderIsHeldIsNot() throws InterruptedException {
        Shop held = Tracing.newProvider(Shop.class);
        Tracing.activate("held", held);
        DTraceProvider description = Tracing.providerOf(held);
        try {
            String heldObject = UsdtFiring.loadedObjects().get(0);
            String forgotten = activateAndForget();
            assertTrue(Files.exists(Paths.get(forgotten)));

            // The cleaner's thread disposes: the object leaves the host's list,
            // then its file goes once it is unloaded.
            long deadline = System.nanoTime() + WAIT_NANOS;
            while ((UsdtFiring.loadedObjects().contains(forgotten) || Files.exists(Paths.get(forgotten)))
                    && System.nanoTime() < deadline) {
                System.gc();
                Thread.sleep(20);
            }
            assertFalse(UsdtFiring.loadedObjects().contains(forgotten), "the forgotten activation is disposed");
            assertFalse(Files.exists(Paths.get(forgotten)), "and its object is removed");

            // The collections that cleared the forgotten one saw this one too.
            assertEquals(List.of(heldObject), UsdtFiring.loadedObjects(), "the held provider's activation stays");
            assertEquals(1, description.liveActivations.size());
            Activation kept = description.liveActivations.iterator().next();
            assertTrue(kept.isActive());
            kept.close();
            assertTrue(description.liveActivations.isEmpty(), "a closed activation is let go");
            assertFalse(UsdtFiring.loadedObjects().contains(heldObject));
            assertTrue(UsdtProbes.removedOnceCollected(heldObject), "and its object is removed");
        } finally {
            description.liveActivations.forEach(Activation::close);
        }
    }
}
