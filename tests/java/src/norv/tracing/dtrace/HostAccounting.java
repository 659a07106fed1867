package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import norv.tracing.dtrace.host.ReferenceHost;

/** What the reference host's allocator must show between the library's calls. */
final class HostAccounting {
    /** The site tags of the host lookup, the one block that outlives a call. */
    static final String LOOKUP_TAGS = "JDK src/linux/native/norv/tracing/dtrace/jvm_symbols_md.cpp:";

    /** The site tags of activation and class definition. */
    static final String LIBRARY_TAGS = "JDK src/share/native/norv/tracing/dtrace/JVM.cpp:";

    /** The size of the host record: five entry point addresses. */
    static final long HOST_RECORD_BYTES = 5 * 8;

    private HostAccounting() {}

    /**
     * Nothing is live but the host record kept by a successful lookup: one
     * block, of the record's size, named by a lookup tag.
     */
    static void assertOnlyHostRecordLive() {
        String report = ReferenceHost.leakReport();
        assertEquals(1, ReferenceHost.liveBlocks(null), report);
        assertEquals(1, ReferenceHost.liveBlocks(LOOKUP_TAGS), report);
        assertEquals(HOST_RECORD_BYTES, ReferenceHost.liveBytes(null), report);
        String[] lines = report.strip().split("\n");
        assertEquals(1, lines.length, report);
        assertTrue(lines[0].startsWith(LOOKUP_TAGS), report);
        assertEquals(0, ReferenceHost.badReleases(), "releases of blocks the host never handed out");
    }

    /** Nothing at all is live: the lookup found no host, or has not run. */
    static void assertNothingLive() {
        String report = ReferenceHost.leakReport();
        assertEquals(0, ReferenceHost.liveBlocks(null), report);
        assertEquals("", report.strip());
        assertEquals(0, ReferenceHost.badReleases(), "releases of blocks the host never handed out");
    }
}
