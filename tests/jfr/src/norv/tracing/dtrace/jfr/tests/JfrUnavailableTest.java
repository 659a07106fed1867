package norv.tracing.dtrace.jfr.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.norv.tracing.dtrace.ProviderName;
import java.util.Set;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Backend;
import norv.tracing.dtrace.Tracing;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Runs in a JVM whose boot layer has no jdk.jfr (--limit-modules java.se):
 * activation works as before, with the host alone.
 */
@Tag("jfr-unavailable")
class JfrUnavailableTest {
    @ProviderName("without")
    interface Without {
        void call(long value, String text);
    }

    @Test
    void activationHoldsTheHostAloneAndProbeCallsStayQuiet() {
        assertTrue(ModuleLayer.boot().findModule("jdk.jfr").isEmpty(), "the JVM was started without jdk.jfr");
        Without without = Tracing.newProvider(Without.class);
        try (Activation activation = Tracing.activate("without-module", without)) {
            assertEquals(Set.of(Backend.HOST), activation.backends());
            assertFalse(activation.probe(without, "call").isEnabled());
            without.call(1, "one");
        }
        assertTrue(without.toString().contains("(generated class "), without::toString);
    }
}
