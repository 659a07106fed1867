package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import jdk.jfr.Recording;
import jdk.jfr.consumer.RecordedEvent;
import jdk.jfr.consumer.RecordingFile;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * What every JVM whose library failed to load must give: the failure kept as
 * the reason, and the public API working with every probe disabled. Each way
 * of failing runs these in a JVM of its own, through a tagged subclass.
 */
abstract class LibraryNotLoadedContract {
    private static final String GENERATED = "(generated class " + ShopProbes.class.getName()
            + GeneratedProviders.SUFFIX + ")";

    @TempDir
    Path folder;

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
        assertTrue(shop.toString().endsWith(GENERATED), shop::toString);
        assertTrue(GeneratedProviders.isGenerated(shop.getClass()), () -> shop.getClass() + " is not generated");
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

    /**
     * Without the library JFR is the provider's one backend: a recording
     * that enables a probe gets its firings with their values, and nothing
     * fired while no recording asked for it.
     */
    @Test
    void theGeneratedProviderRecordsIntoJfrAlone() throws Exception {
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        assertTrue(shop.toString().endsWith(GENERATED), shop::toString);
        Path file = folder.resolve("recording.jfr");
        try (Activation activation = Tracing.activate("jfr-alone", shop); Recording recording = new Recording()) {
            assertEquals(java.util.Set.of(Backend.JFR), activation.backends());
            Probe placed = activation.probe(shop, p -> p.orderPlaced(null, 0));
            shop.orderPlaced("before", 1);
            recording.enable("shop.order_placed").withoutStackTrace();
            recording.start();
            assertTrue(placed.isEnabled(), "the recording enables the probe");
            shop.orderPlaced("tea", 2);
            shop.orderPlaced(null, Integer.MIN_VALUE);
            shop.cartEmptied();
            recording.stop();
            assertFalse(placed.isEnabled(), "the stopped recording disables the probe");
            shop.orderPlaced("after", 3);
            recording.dump(file);
        }
        List<String> recorded = new ArrayList<>();
        for (RecordedEvent event : RecordingFile.readAllEvents(file)) {
            if (event.getEventType().getCategoryNames().contains("jfr-alone")) {
                recorded.add(event.getEventType().getName() + " " + event.getValue("arg0") + " "
                        + event.getValue("arg1"));
            }
        }
        assertEquals(List.of("shop.order_placed tea 2", "shop.order_placed null " + Integer.MIN_VALUE), recorded);
    }

    /**
     * A disabled call of a generated provider reads a flag and allocates
     * nothing, where a proxy would box its arguments into an array: measured
     * by the thread's allocation counter over many calls, once compiled.
     */
    @Test
    void aDisabledCallAllocatesNothing() {
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        int calls = 1_000_000;
        try (Activation activation = Tracing.activate("allocation", shop)) {
            assertFalse(activation.probe(shop, p -> p.orderPlaced(null, 0)).isEnabled());
            for (int round = 0; round < 3; round++) {
                callDisabled(shop, calls);
            }
            long before = threads.getCurrentThreadAllocatedBytes();
            callDisabled(shop, calls);
            long allocated = threads.getCurrentThreadAllocatedBytes() - before;
            // A proxy's call allocates 24 bytes or more; this leaves room for
            // the counter's own reads only.
            assertTrue(allocated < calls / 64, allocated + " bytes allocated by " + calls + " disabled calls");
        }
    }

    private static void callDisabled(ShopProbes shop, int calls) {
        for (int index = 0; index < calls; index++) {
            shop.orderPlaced("tea", index);
        }
    }
}
