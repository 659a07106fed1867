package norv.tracing.dtrace;

import org.junit.jupiter.api.Tag;

/**
 * A host module with every tracing entry point but JVM_DTraceGetVersion, which
 * the library never calls: the lookup is all or nothing, so the four present
 * ones go unused.
 */
@Tag("four-of-five")
class FourOfFiveHostTest extends UnsupportedHostContract {}
