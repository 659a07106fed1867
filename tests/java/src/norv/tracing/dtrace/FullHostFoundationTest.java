package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import norv.tracing.dtrace.host.ReferenceHost;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The support query and the forwarding natives on a host that can trace. */
@Tag("full")
class FullHostFoundationTest {
    @BeforeAll
    static void bindHost() {
        assertTrue(JVM.isLoaded(), () -> "library not loaded: " + JVM.loadFailure());
        assertTrue(JVM.isSupported0());
    }

    @AfterEach
    void onlyHostRecordLive() {
        ReferenceHost.setSupported((byte) 1);
        HostAccounting.assertOnlyHostRecordLive();
    }

    @Test
    void lookupKeepsOneRecordHoweverManyCalls() {
        for (int call = 0; call < 5; call++) {
            assertTrue(JVM.isSupported0());
            long handle = JVM.activate0("lookup", new Object[0]);
            assertNotEquals(0, handle);
            JVM.dispose0(handle);
        }
        assertEquals(1, ReferenceHost.allocations(HostAccounting.LOOKUP_TAGS));
        assertEquals(0, ReferenceHost.releases(HostAccounting.LOOKUP_TAGS));
        assertEquals(HostAccounting.HOST_RECORD_BYTES, ReferenceHost.liveBytes(HostAccounting.LOOKUP_TAGS));
    }

    @ParameterizedTest(name = "host answers {0}: isSupported0 is {1}")
    @CsvSource({"0, false", "1, true", "2, true", "-1, true", "-128, true"})
    void supportFollowsTheHostByte(byte hostAnswer, boolean expected) {
        long callsBefore = ReferenceHost.entryPointCalls("JVM_DTraceIsSupported");
        ReferenceHost.setSupported(hostAnswer);
        assertEquals(expected, JVM.isSupported0());
        assertEquals(callsBefore + 1, ReferenceHost.entryPointCalls("JVM_DTraceIsSupported"));
    }

    @Test
    void isEnabledOfNullAsksNothing() {
        long callsBefore = ReferenceHost.entryPointCalls("JVM_DTraceIsProbeEnabled");
        assertFalse(JVM.isEnabled0(null));
        assertEquals(callsBefore, ReferenceHost.entryPointCalls("JVM_DTraceIsProbeEnabled"));
    }

    @Test
    void isEnabledOfUnregisteredMethodAsksTheHost() {
        long callsBefore = ReferenceHost.entryPointCalls("JVM_DTraceIsProbeEnabled");
        assertFalse(JVM.isEnabled0(TracedMethods.method("close")));
        assertEquals(callsBefore + 1, ReferenceHost.entryPointCalls("JVM_DTraceIsProbeEnabled"));
    }

    @Test
    void disposeOfZeroCallsNothing() {
        long callsBefore = ReferenceHost.entryPointCalls("JVM_DTraceDispose");
        long activations = ReferenceHost.activationCount();
        JVM.dispose0(0);
        assertEquals(callsBefore, ReferenceHost.entryPointCalls("JVM_DTraceDispose"));
        assertEquals(activations, ReferenceHost.activationCount());
    }

    @Test
    void disposeOfUnknownHandleReachesTheHostAndChangesNothing() {
        long callsBefore = ReferenceHost.entryPointCalls("JVM_DTraceDispose");
        long activations = ReferenceHost.activationCount();
        JVM.dispose0(Long.MAX_VALUE);
        JVM.dispose0(-1);
        assertEquals(callsBefore + 2, ReferenceHost.entryPointCalls("JVM_DTraceDispose"));
        assertEquals(activations, ReferenceHost.activationCount());
    }
}
