package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.norv.tracing.dtrace.ProviderName;
import java.lang.reflect.Method;
import java.util.Arrays;
import java.util.List;
import norv.tracing.dtrace.host.ReferenceHost;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * The framework's lookup of a firing service, on the reference host, which
 * has none of its own: the first available implementation wins, and it is
 * handed the interface method and the arguments of enabled probe calls only.
 */
@Tag("firing-service")
class FiringServiceTest {
    @ProviderName("candidates")
    public interface Probes {
        void ping(int count, String text);
    }

    interface Subtype extends Probes {}

    @Test
    void theFirstAvailableImplementationGetsEnabledCallsOnly() throws Exception {
        assertTrue(Tracing.isSupported(), "the reference host traces");
        assertInstanceOf(FiringCandidates.Recording.class, FiringService.get(),
                "the broken and the unavailable ones are passed over, the second available one is not reached");
        assertSame(FiringService.get(), FiringService.get(), "found once");

        Method ping = Probes.class.getMethod("ping", int.class, String.class);
        Subtype probes = Tracing.newProvider(Subtype.class);
        try (Activation activation = Tracing.activate("junit", probes)) {
            probes.ping(1, "disabled");
            assertEquals(0, FiringCandidates.CALLS.size(), "a disabled probe is not handed over");

            ReferenceHost.setProbeEnabled(ping, true);
            assertTrue(activation.isEnabled(ping));
            probes.ping(2, "enabled");
            probes.ping(3, null);
            assertEquals(2, FiringCandidates.CALLS.size());
            assertEquals(ping, FiringCandidates.CALLS.get(0).probe, "the declaring interface's method");
            assertEquals(List.of(2, "enabled"), FiringCandidates.CALLS.get(0).arguments);
            assertEquals(ping, FiringCandidates.CALLS.get(1).probe);
            assertEquals(Arrays.asList(3, null), FiringCandidates.CALLS.get(1).arguments, "null is handed over as is");

            ReferenceHost.setProbeEnabled(ping, false);
            probes.ping(4, "disabled again");
            assertEquals(2, FiringCandidates.CALLS.size());
        }
    }
}
