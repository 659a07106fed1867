package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.util.Map;
import norv.tracing.dtrace.host.ReferenceHost;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Runs alone in a fresh JVM on the full host: its calls are the process's
 * first, so the lookup has not run when it starts.
 */
@Tag("first-use")
class FirstUseTest {
    @Test
    void isEnabledAndDisposeBeforeTheFirstSupportQueryFindNoRecord() {
        Method method = TracedMethods.method("open");
        assertTrue(JVM.isLoaded(), () -> "library not loaded: " + JVM.loadFailure());
        assertEquals(0, ReferenceHost.allocations(HostAccounting.LOOKUP_TAGS), "the lookup ran before any call");

        assertFalse(JVM.isEnabled0(method));
        JVM.dispose0(1);
        JVM.dispose0(Long.MIN_VALUE);

        assertEquals(0, ReferenceHost.allocations(HostAccounting.LOOKUP_TAGS), "isEnabled0 or dispose0 ran the lookup");
        for (String entryPoint : new String[] {"JVM_DTraceIsSupported", "JVM_DTraceIsProbeEnabled",
                "JVM_DTraceDispose", "JVM_DTraceActivate"}) {
            assertEquals(0, ReferenceHost.entryPointCalls(entryPoint), entryPoint);
        }
        HostAccounting.assertNothingLive();

        // The same calls after the binding reach the host, which can trace.
        assertTrue(JVM.isSupported0());
        assertEquals(1, ReferenceHost.allocations(HostAccounting.LOOKUP_TAGS));
        DTraceProvider provider =
                new DTraceProvider("first", new DTraceProbe[] {new DTraceProbe(method, "open", "entry")}, Map.of());
        long handle = JVM.activate0("first-use", new Object[] {provider});
        assertNotEquals(0, handle);
        assertEquals(1, ReferenceHost.setProbeEnabled(method, true));
        assertTrue(JVM.isEnabled0(method));
        assertEquals(1, ReferenceHost.entryPointCalls("JVM_DTraceIsProbeEnabled"));
        JVM.dispose0(handle);
        assertEquals(1, ReferenceHost.entryPointCalls("JVM_DTraceDispose"));
        assertFalse(JVM.isEnabled0(method));
        HostAccounting.assertOnlyHostRecordLive();
    }
}
