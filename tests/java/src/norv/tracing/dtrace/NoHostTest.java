package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Runs in a JVM with no host module loaded: the library's allocator imports
 * are bound when it loads, so the load fails, and the framework reports it
 * instead of crashing.
 */
@Tag("no-host")
class NoHostTest {
    @Test
    void theLibraryCannotLoadAndTheFrameworkSaysSo() {
        assertFalse(JVM.isLoaded());
        UnsatisfiedLinkError failure = assertInstanceOf(UnsatisfiedLinkError.class, JVM.loadFailure());
        assertTrue(failure.getMessage().contains("MELVOR_"), failure.getMessage());
        assertThrows(UnsatisfiedLinkError.class, JVM::isSupported0);
        assertThrows(UnsatisfiedLinkError.class, () -> JVM.dispose0(1));
    }

    @Test
    void thePublicApiReportsTracingDisabled() throws Exception {
        assertFalse(Tracing.isSupported());
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        try (Activation activation = Tracing.activate("no-host", shop)) {
            assertFalse(activation.isActive());
            assertFalse(activation.isEnabled(ShopProbes.class.getMethod("cartEmptied")));
            shop.cartEmptied();
        }
        byte[] bytes = ClassFiles.minimal("no/host/Defined");
        assertNull(ClassDefiner.defineClass(null, "no.host.Defined", bytes, 0, bytes.length));
    }
}
