package norv.tracing.dtrace;

import org.junit.jupiter.api.Tag;

/** A host module with the allocator and no tracing entry point at all. */
@Tag("alloc-only")
class AllocOnlyHostTest extends UnsupportedHostContract {}
