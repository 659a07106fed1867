package norv.tracing.dtrace.bench;

import java.lang.reflect.Method;
import java.util.Locale;
import norv.tracing.dtrace.NativeAccess;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.host.ReferenceHost;

/**
 * activate0 over a grid of sizes against the floor, which makes the reader's
 * and activation's JNI calls in their order and hands the same records to
 * the same host entry point. Before timing a size, both activations are
 * checked in the host's registry. The largest size keeps 200,100 names alive
 * until the host call, more than HotSpot grants in one EnsureLocalCapacity.
 */
final class ActivationBenchmark {
    static final double TARGET = 1.10;
    private static final String MODULE = "activation";

    // {providers, probes of each}
    static final int[][] SIZES = {
        {1, 1}, {1, 10}, {1, 100}, {1, 1000}, {10, 1}, {10, 100}, {10, 1000}, {100, 1}, {100, 100}, {100, 1000},
    };
    static final int[][] CHECK_SIZES = {{1, 1}, {2, 3}, {100, 1000}};

    private ActivationBenchmark() {}

    /** Sizes as "providers x probes", e.g. "1x1000", to replace the grid. */
    static int[][] parseSizes(String list) {
        String[] items = list.split(",");
        int[][] sizes = new int[items.length][];
        for (int index = 0; index < items.length; index++) {
            String[] parts = items[index].split("x");
            sizes[index] = new int[] {Integer.parseInt(parts[0].trim()), Integer.parseInt(parts[1].trim())};
        }
        return sizes;
    }

    static void run(boolean check, int[][] chosenSizes) {
        Report.section("activate0: per activation and per probe, against the floor, all sizes in every round");
        Method[] pool = ProviderGrid.methodPool();
        int[][] sizes = chosenSizes != null ? chosenSizes : check ? CHECK_SIZES : SIZES;
        DTraceProvider[][] grid = new DTraceProvider[sizes.length][];
        Rounds.Round[] library = new Rounds.Round[sizes.length];
        Rounds.Round[] floor = new Rounds.Round[sizes.length];
        Rounds.Round[] settle = new Rounds.Round[sizes.length];
        int[] perRound = new int[sizes.length];
        double[] providerCounts = new double[sizes.length];
        double[] probeCounts = new double[sizes.length];
        for (int size = 0; size < sizes.length; size++) {
            DTraceProvider[] providers = ProviderGrid.build(sizes[size][0], sizes[size][1], pool);
            grid[size] = providers;
            verifyBoth(providers);
            providerCounts[size] = providers.length;
            probeCounts[size] = ProviderGrid.probeCount(providers);
            // Enough activations per round that a small size is not lost in the timer's grain.
            perRound[size] = check ? 1 : Math.max(1, 40_000 / (int) (probeCounts[size] + 20 * providers.length));
            long[] handles = new long[perRound[size]];
            library[size] = () -> activationRound(handles, providers, true);
            floor[size] = () -> activationRound(handles, providers, false);
            long[] one = new long[1];
            settle[size] = () -> activationRound(one, providers, true) + activationRound(one, providers, false);
        }
        System.gc();
        Rounds.Comparison[] figures = check ? Rounds.compareInterleaved(0, 1, library, floor, settle, perRound)
                : Rounds.compareInterleaved(3, 21, library, floor, settle, perRound);

        Report.line("%-10s %7s  %-36s %-9s  %-36s %-9s  %s", "size", "probes", "library per activation",
                "per probe", "floor per activation", "per probe", "ratio [q1 .. q3]");
        double[] libraryTimes = new double[sizes.length];
        double[] floorTimes = new double[sizes.length];
        double worstRatio = 0;
        for (int size = 0; size < sizes.length; size++) {
            Rounds.Comparison comparison = figures[size];
            Report.line("%-10s %7d  %-36s %-9s  %-36s %-9s  %s", ProviderGrid.describe(grid[size]),
                    (int) probeCounts[size], Report.spread(comparison.library),
                    Report.time(comparison.library.median / probeCounts[size]), Report.spread(comparison.floor),
                    Report.time(comparison.floor.median / probeCounts[size]), Report.ratio(comparison.ratio));
            libraryTimes[size] = comparison.library.median;
            floorTimes[size] = comparison.floor.median;
            worstRatio = Math.max(worstRatio, comparison.ratio.median);
        }
        String verdict = Report.verdict(worstRatio, TARGET);
        Report.line("worst ratio over the sizes: %.3f  target <= %.2f: %s", worstRatio, TARGET, verdict);
        Report.note(String.format(Locale.ROOT, "%-34s ratio %.3f  (target <= %.2f) %s", "activate0, worst size",
                worstRatio, TARGET, verdict));
        if (sizes.length >= 3) {
            printFit("library", LinearFit.of(providerCounts, probeCounts, libraryTimes));
            printFit("floor", LinearFit.of(providerCounts, probeCounts, floorTimes));
        }
    }

    private static void printFit(String who, LinearFit fit) {
        Report.line("%-8s time = %s + %s x providers + %s x probes; worst size off the line by %.1f%%", who,
                Report.time(fit.fixed), Report.time(fit.perProvider), Report.time(fit.perProbe),
                100 * fit.worstDeviation);
        Report.note(String.format(Locale.ROOT, "%-34s %s per probe, %s per provider; worst size %.1f%% off the line",
                "activate0 growth, " + who, Report.time(fit.perProbe), Report.time(fit.perProvider),
                100 * fit.worstDeviation));
    }

    // Checks what each side registers, and that nothing of either stays allocated.
    private static void verifyBoth(DTraceProvider[] providers) {
        long liveBytes = ReferenceHost.liveBytes(null);
        long library = NativeAccess.activate0(MODULE, providers);
        ProviderGrid.verifyRegistered(library, MODULE, providers);
        NativeAccess.dispose0(library);
        long floor = Floor.activate(MODULE, providers);
        ProviderGrid.verifyRegistered(floor, MODULE, providers);
        Floor.dispose(floor);
        Verify.equal(liveBytes, ReferenceHost.liveBytes(null), "host bytes live after both activations");
    }

    // Times the activations of a round; their disposal is untimed.
    private static long activationRound(long[] handles, DTraceProvider[] providers, boolean library) {
        long start = System.nanoTime();
        if (library) {
            for (int index = 0; index < handles.length; index++) {
                handles[index] = NativeAccess.activate0(MODULE, providers);
            }
        } else {
            for (int index = 0; index < handles.length; index++) {
                handles[index] = Floor.activate(MODULE, providers);
            }
        }
        long elapsed = System.nanoTime() - start;
        for (long handle : handles) {
            Verify.that(handle != 0, "the host activated the providers");
            NativeAccess.dispose0(handle);
        }
        Rounds.consume(handles[0]);
        return elapsed;
    }
}
