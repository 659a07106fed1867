package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertInstanceOf;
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
class NoHostTest extends LibraryNotLoadedContract {
    @Override
    void assertExpectedFailure(Throwable failure) {
        UnsatisfiedLinkError unresolved = assertInstanceOf(UnsatisfiedLinkError.class, failure);
        assertTrue(unresolved.getMessage().contains("MELVOR_"), unresolved.getMessage());
    }

    // The suite runs with norv.tracing.dtrace.host=none: the report reads as that choice, with how to trace.
    @Test
    void theReportSaysNoHostWasChosenAndHowToTrace() {
        String line = TracingReport.line(false);
        for (String said : new String[] {"tracing is off: no host: as norv.tracing.dtrace.host=none chose",
                "MELVOR_", "to trace, unset norv.tracing.dtrace.host"}) {
            assertTrue(line.contains(said), () -> line + " lacks: " + said);
        }
    }

    @Test
    void theNativesStayUnbound() {
        assertThrows(UnsatisfiedLinkError.class, JVM::isSupported0);
        assertThrows(UnsatisfiedLinkError.class, () -> JVM.dispose0(1));
    }
}
