package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.norv.tracing.dtrace.ProviderName;
import java.nio.Buffer;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import norv.tracing.dtrace.spi.ArgumentText;
import norv.tracing.dtrace.spi.ProviderSites;
import norv.tracing.dtrace.usdt.ProbeObject;
import norv.tracing.dtrace.usdt.UsdtFiring;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Tracing never changes what the program does: a probe call returns as it
 * does while disabled whatever its arguments do when they are converted, and
 * nothing a caller can derive from the host's flags outlives their memory.
 */
@Tag("usdt")
class ProbeSafetyTest {
    @ProviderName("vetl-safety")
    public interface Arguments {
        void given(Object value, long number);
    }

    /** Objects whose text cannot be had. */
    static final class Throwing {
        @Override
        public String toString() {
            throw new IllegalStateException("no text");
        }
    }

    static final class Recursing {
        @Override
        public String toString() {
            return "again " + this;
        }
    }

    @Test
    void aConversionThatFailsIsAPlaceholderNotAnExceptionIntoTheCaller() throws java.io.IOException {
        Object[] arguments = {new Throwing(), new Recursing(), "x".repeat(3 * UsdtFiring.TEXT_BOUND), null, 42};
        Arguments probes = Tracing.newProvider(Arguments.class);
        try (Activation activation = Tracing.activate("safety", probes)) {
            ProbeObject object = ProbeObject.loaded(UsdtFiring.loadedObjects().get(0));
            Probe given = activation.probe(probes, "given");
            for (boolean enabled : new boolean[] {false, true}) {
                object.setSemaphore("vetl-safety", "given", enabled ? 1 : 0);
                assertEquals(enabled, given.isEnabled());
                for (Object argument : arguments) {
                    assertDoesNotThrow(() -> probes.given(argument, 7), () -> "enabled " + enabled + ": " + argument);
                }
            }
            object.setSemaphore("vetl-safety", "given", 0);
        }
        assertEquals("<toString threw java.lang.IllegalStateException>", ArgumentText.of(new Throwing()));
        assertEquals("<toString threw java.lang.StackOverflowError>", ArgumentText.of(new Recursing()));
        assertEquals(null, ArgumentText.of(null));
    }

    /**
     * Every kind of buffer a caller can derive from the flags the host
     * publishes, kept past the activation's close and collection and read:
     * the host keeps the object mapped while any of them is reachable.
     */
    @Test
    void buffersDerivedFromTheFlagsOutliveNothing() throws InterruptedException {
        Arguments probes = Tracing.newProvider(Arguments.class);
        Activation activation = Tracing.activate("safety-views", probes);
        String path = UsdtFiring.loadedObjects().get(0);
        ProviderSites sites = new UsdtFiring().sites(activation.getHandle(), 0,
                new java.lang.reflect.Method[] {UsdtProbes.method(Arguments.class, "given")});
        ByteBuffer flags = sites.flags();
        List<Buffer> derived = new ArrayList<>();
        derived.add(flags.slice());
        derived.add(flags.duplicate());
        derived.add(flags.asReadOnlyBuffer());
        derived.add(flags.asShortBuffer());
        derived.add(flags.order(ByteOrder.BIG_ENDIAN).asShortBuffer().slice());
        derived.add(flags.asLongBuffer().duplicate());
        int offset = sites.offsets()[0];
        sites = null;
        flags = null;
        activation.close();
        activation = null;
        probes = null;
        for (int round = 0; round < 20; round++) {
            System.gc();
            Thread.sleep(10);
        }
        long sum = 0;
        for (Buffer buffer : derived) {
            sum += buffer instanceof ByteBuffer ? ((ByteBuffer) buffer).getShort(offset)
                    : buffer instanceof java.nio.ShortBuffer ? ((java.nio.ShortBuffer) buffer).get(0)
                    : ((java.nio.LongBuffer) buffer).capacity() > 0 ? ((java.nio.LongBuffer) buffer).get(0) : 0;
        }
        assertEquals(0, sum, "the flags read clear, and reading them did not crash the JVM");
        assertTrue(mapped(path), "the object stays mapped while derived buffers are reachable");
        derived = null;
        long deadline = System.nanoTime() + 30_000_000_000L;
        while (mapped(path) && System.nanoTime() < deadline) {
            System.gc();
            Thread.sleep(20);
        }
        assertFalse(mapped(path), "and is unmapped once they are collected");
    }

    private static boolean mapped(String path) {
        try {
            return java.nio.file.Files.readAllLines(java.nio.file.Paths.get("/proc/self/maps")).stream()
                    .anyMatch(line -> line.endsWith(path));
        } catch (java.io.IOException unreadable) {
            throw new java.io.UncheckedIOException(unreadable);
        }
    }
}
