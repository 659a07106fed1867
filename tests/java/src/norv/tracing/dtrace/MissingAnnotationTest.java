package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import norv.tracing.dtrace.host.ReferenceHost;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Runs alone in a JVM whose class path holds the framework without
 * FunctionAttributes, the third annotation class the reader looks for. Only
 * classes that never name an annotation class may be used here.
 */
@Tag("missing-annotation")
class MissingAnnotationTest {
    @Test
    void aMissingAnnotationClassStopsActivationWithNoClassDefFoundError() {
        assertThrows(ClassNotFoundException.class,
                () -> Class.forName("com.norv.tracing.dtrace.FunctionAttributes"),
                "the class path of this run must lack FunctionAttributes");
        assertTrue(JVM.isSupported0());
        long calls = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        ScriptedProvider provider = new ScriptedProvider("p",
                new DTraceProbe(TracedMethods.method("open"), "open", "entry"));

        NoClassDefFoundError missing = assertThrows(NoClassDefFoundError.class,
                () -> JVM.activate0("missing", new Object[] {provider}));

        assertTrue(missing.getMessage().contains("com/norv/tracing/dtrace/FunctionAttributes"), missing.getMessage());
        assertEquals(calls, ReferenceHost.entryPointCalls("JVM_DTraceActivate"), "the host was called");
        HostAccounting.assertOnlyHostRecordLive();
        // Nothing of the failure stays behind: an activation without attribute lookups still works.
        long handle = JVM.activate0("still-works", new Object[0]);
        assertNotEquals(0, handle);
        JVM.dispose0(handle);
        HostAccounting.assertOnlyHostRecordLive();
    }
}
