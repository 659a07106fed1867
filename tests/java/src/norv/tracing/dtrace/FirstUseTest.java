package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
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
    void onlyASupportQueryOrActivationBindsTheHostAndOnlyOnce() throws Exception {
        Method method = TracedMethods.method("open");
        assertTrue(JVM.isLoaded(), () -> "library not loaded: " + JVM.loadFailure());
        assertEquals(0, ReferenceHost.allocations(HostAccounting.LOOKUP_TAGS), "the lookup ran before any call");
        assertEquals(0, ReferenceHost.allocations(null), "loading, or its check of the natives, took memory");

        assertFalse(JVM.isEnabled0(method));
        JVM.dispose0(1);
        JVM.dispose0(Long.MIN_VALUE);

        assertEquals(0, ReferenceHost.allocations(HostAccounting.LOOKUP_TAGS), "isEnabled0 or dispose0 ran the lookup");
        for (String entryPoint : new String[] {"JVM_DTraceIsSupported", "JVM_DTraceIsProbeEnabled",
                "JVM_DTraceDispose", "JVM_DTraceActivate"}) {
            assertEquals(0, ReferenceHost.entryPointCalls(entryPoint), entryPoint);
        }
        HostAccounting.assertNothingLive();

        // The first support queries and activations, from many threads at once,
        // run the lookup once between them and all find the host.
        int threads = 16;
        CyclicBarrier start = new CyclicBarrier(threads);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<Boolean>> found = new ArrayList<>();
            for (int thread = 0; thread < threads; thread++) {
                boolean activates = thread % 2 == 1;
                found.add(pool.submit(() -> {
                    start.await();
                    if (!activates) {
                        return JVM.isSupported0();
                    }
                    long handle = JVM.activate0("race", new Object[0]);
                    JVM.dispose0(handle);
                    return handle != 0;
                }));
            }
            for (Future<Boolean> result : found) {
                assertTrue(result.get(), "a first call found no host");
            }
        } finally {
            pool.shutdownNow();
        }
        assertEquals(1, ReferenceHost.allocations(HostAccounting.LOOKUP_TAGS), "the lookup ran more than once");
        HostAccounting.assertOnlyHostRecordLive();

        // The calls that found nothing before the binding now reach the host.
        DTraceProvider provider =
                new DTraceProvider("first", new DTraceProbe[] {new DTraceProbe(method, "open", "entry")}, Map.of());
        long handle = JVM.activate0("first-use", new Object[] {provider});
        assertNotEquals(0, handle);
        assertEquals(1, ReferenceHost.setProbeEnabled(method, true));
        assertTrue(JVM.isEnabled0(method));
        assertEquals(1, ReferenceHost.entryPointCalls("JVM_DTraceIsProbeEnabled"));
        long disposals = ReferenceHost.entryPointCalls("JVM_DTraceDispose");
        JVM.dispose0(handle);
        assertEquals(disposals + 1, ReferenceHost.entryPointCalls("JVM_DTraceDispose"));
        assertFalse(JVM.isEnabled0(method));
        HostAccounting.assertOnlyHostRecordLive();
    }
}
