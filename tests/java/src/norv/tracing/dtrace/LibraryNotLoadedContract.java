package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import org.junit.jupiter.api.Test;

/**
 * What every JVM whose library failed to load must give: the failure kept as
 * the reason, and the public API working with every probe disabled. Each way
 * of failing runs these in a JVM of its own, through a tagged subclass.
 */
abstract class LibraryNotLoadedContract {
    /** Checks that the failure is the one this JVM's loading must have met. */
    abstract void assertExpectedFailure(Throwable failure);

    @Test
    void theLibraryIsNotLoadedAndTheReasonIsKept() {
        assertFalse(JVM.isLoaded());
        assertExpectedFailure(JVM.loadFailure());
    }

    @Test
    void thePublicApiWorksWithEveryProbeDisabled() throws Exception {
        Method orderPlaced = ShopProbes.class.getMethod("orderPlaced", String.class, int.class);
        assertFalse(Tracing.isSupported());
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        assertTrue(shop.toString().endsWith("(proxy: the vetl library is not loaded)"), shop::toString);
        Activation activation = Tracing.activate("not-loaded", shop);
        try (activation) {
            assertFalse(activation.isActive());
            assertEquals(0, activation.getHandle());
            assertEquals(InactiveReason.LIBRARY_NOT_LOADED, activation.inactiveReason());
            assertFalse(activation.isEnabled(orderPlaced));
            shop.orderPlaced("tea", 1);
        }
        assertEquals(InactiveReason.LIBRARY_NOT_LOADED, activation.inactiveReason(), "closing changed the reason");
    }

    @Test
    void classDefinitionSaysTheLibraryIsMissing() {
        byte[] bytes = ClassFiles.minimal("not/loaded/Defined");
        UnsupportedOperationException missing = assertThrows(UnsupportedOperationException.class,
                () -> ClassDefiner.defineClass(new ClassLoader(getClass().getClassLoader()) {},
                        "not.loaded.Defined", bytes, 0, bytes.length));
        assertSame(JVM.loadFailure(), missing.getCause());
    }
}
