package norv.tracing.dtrace.bench;

import java.lang.reflect.Method;
import norv.tracing.dtrace.ClassFiles;
import norv.tracing.dtrace.NativeAccess;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.host.ReferenceHost;

/**
 * What the library takes from the host allocator, from the reference host's
 * accounting: the peak of an activation, which must be exactly a provider
 * record per provider and a probe record per probe, nothing left afterwards
 * but the host record, and the blocks of defineClass0 for a short and a long
 * name.
 */
final class MemoryFigures {
    private static final int PROVIDER_RECORD = 112;
    private static final int PROBE_RECORD = 56;
    private static final int HOST_RECORD = 40;
    // Site tags of the library's own sources; the floor's name bench/ instead.
    private static final String LIBRARY_TAGS = "JDK src/";

    private MemoryFigures() {}

    static void run(boolean check) {
        Report.section("memory: host-allocated bytes, from the reference host's accounting");
        Report.line("%-12s %12s %14s %12s %10s", "size", "peak bytes", "expected", "live after", "blocks");
        Method[] pool = ProviderGrid.methodPool();
        int[][] sizes = check ? ActivationBenchmark.CHECK_SIZES : ActivationBenchmark.SIZES;
        for (int[] size : sizes) {
            DTraceProvider[] providers = ProviderGrid.build(size[0], size[1], pool);
            long expected = (long) providers.length * PROVIDER_RECORD
                    + (long) ProviderGrid.probeCount(providers) * PROBE_RECORD;
            long before = ReferenceHost.liveBytes(null);
            long allocations = ReferenceHost.allocations(LIBRARY_TAGS);
            ReferenceHost.resetPeak();
            long handle = NativeAccess.activate0("memory", providers);
            long peak = ReferenceHost.peakBytes() - before;
            long blocks = ReferenceHost.allocations(LIBRARY_TAGS) - allocations;
            long after = ReferenceHost.liveBytes(null) - before;
            Verify.that(handle != 0, "the host activated " + ProviderGrid.describe(providers));
            NativeAccess.dispose0(handle);
            Report.line("%-12s %12d %14s %12d %10d", ProviderGrid.describe(providers), peak,
                    expected + (peak == expected ? " exact" : " DIFFERS"), after, blocks);
            Verify.equal(expected, peak, "peak bytes of " + ProviderGrid.describe(providers));
            Verify.equal(0, after, "bytes left by " + ProviderGrid.describe(providers));
            Verify.equal(providers.length + 1, blocks, "blocks of " + ProviderGrid.describe(providers));
        }
        long libraryLive = ReferenceHost.liveBytes(LIBRARY_TAGS);
        long libraryBlocks = ReferenceHost.liveBlocks(LIBRARY_TAGS);
        Report.line("live afterwards under the library's tags: %d bytes in %d block (the host record)", libraryLive,
                libraryBlocks);
        Verify.equal(HOST_RECORD, libraryLive, "bytes the library keeps");
        Verify.equal(1, libraryBlocks, "blocks the library keeps");
        Verify.equal(0, ReferenceHost.badReleases(), "releases of blocks never handed out");
        Report.note("activation peak = providers x 112 + probes x 56 exactly at every size; "
                + libraryLive + " bytes live afterwards (the host record)");

        int shortBlocks = defineBlocks(127);
        int longBlocks = defineBlocks(128);
        Report.note("defineClass0: name of 127 bytes takes " + shortBlocks + " block (the body), 128 bytes takes "
                + longBlocks);
    }

    // Defines a class whose dotted name has this many bytes; returns the blocks it took and checks their bytes.
    private static int defineBlocks(int nameBytes) {
        String prefix = "bench.memory.";
        String name = prefix + "c".repeat(nameBytes - prefix.length());
        byte[] body = ClassFiles.minimal(name.replace('.', '/'));
        ClassLoader loader = new ClassLoader(MemoryFigures.class.getClassLoader()) {};
        long before = ReferenceHost.liveBytes(null);
        long allocations = ReferenceHost.allocations(LIBRARY_TAGS);
        ReferenceHost.resetPeak();
        Class<?> defined = NativeAccess.defineClass0(loader, name, body, 0, body.length);
        long peak = ReferenceHost.peakBytes() - before;
        int blocks = (int) (ReferenceHost.allocations(LIBRARY_TAGS) - allocations);
        long after = ReferenceHost.liveBytes(null) - before;
        Verify.that(defined != null && defined.getName().equals(name), "defineClass0 defined " + name);
        long expectedPeak = body.length + (nameBytes < 128 ? 0 : nameBytes + 1);
        Report.line("defineClass0, name of %d bytes: %d block(s), peak %d bytes (body %d%s), live after %d",
                nameBytes, blocks, peak, body.length,
                nameBytes < 128 ? ", name on the stack" : " + name " + (nameBytes + 1), after);
        Verify.equal(nameBytes < 128 ? 1 : 2, blocks, "blocks for a name of " + nameBytes + " bytes");
        Verify.equal(expectedPeak, peak, "peak bytes for a name of " + nameBytes + " bytes");
        Verify.equal(0, after, "bytes left for a name of " + nameBytes + " bytes");
        return blocks;
    }
}
