package norv.tracing.dtrace.reliability;

import java.io.PrintWriter;
import java.io.StringWriter;
import java.lang.reflect.Method;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import norv.tracing.dtrace.NativeAccess;
import norv.tracing.dtrace.host.ReferenceHost;

/**
 * The stress run: many threads, each for a bounded number of iterations,
 * activate, query and dispose providers of varying sizes, define real and
 * made-up classes into fresh loaders, hand the library providers that throw or
 * return null at random points and plain bad input, and inject allocation
 * failures. Every outcome is checked as it happens; at the end the host's
 * accounting must show nothing live but its one record, and its entry points
 * must have been called exactly as often as the outcomes say.
 *
 * <p>System properties: vetl.stress.threads (32), vetl.stress.iterations
 * (per thread, 150), vetl.stress.seed (from the clock when absent; printed),
 * vetl.stress.classes (the jar whose classes are defined; required).
 */
public final class Stress {
    final int threads;
    final int iterations;
    final long seed;
    final Checks checks = new Checks();
    final Tally tally = new Tally();
    final List<ClassSamples.Sample> realClasses;
    final Map<String, ClassSamples.Sample> classesByName = new HashMap<>();
    final List<List<Method>> methods;
    // Every handle the library ever returned: the host never reuses one, so a
    // repeat means two live activations shared a handle or one leaked across.
    final Set<Long> issued = ConcurrentHashMap.newKeySet();
    final ConcurrentHashMap<Long, String> live = new ConcurrentHashMap<>();
    // Injected allocation failures are global to the host, so a thread that
    // injects one holds this exclusively: the failure then lands on its own
    // call, and the allocator's counts before and after are exact.
    final ReentrantReadWriteLock faultLock = new ReentrantReadWriteLock(true);
    final AtomicInteger largestProbes = new AtomicInteger();
    final AtomicInteger mostLive = new AtomicInteger();

    private Stress(int threads, int iterations, long seed, List<ClassSamples.Sample> realClasses) {
        this.threads = threads;
        this.iterations = iterations;
        this.seed = seed;
        this.realClasses = realClasses;
        for (ClassSamples.Sample sample : realClasses) {
            classesByName.put(sample.name, sample);
        }
        this.methods = ProbeMethods.dealt(threads);
    }

    public static void main(String[] arguments) throws Exception {
        int threads = Integer.getInteger("vetl.stress.threads", 32);
        int iterations = Integer.getInteger("vetl.stress.iterations", 150);
        String seedText = System.getProperty("vetl.stress.seed");
        long seed = seedText == null || seedText.isEmpty() ? System.nanoTime() : Long.parseLong(seedText);
        String classes = System.getProperty("vetl.stress.classes");
        if (classes == null) {
            throw new IllegalArgumentException("set vetl.stress.classes to a jar of classes to define");
        }
        if (!NativeAccess.libraryLoaded()) {
            throw new IllegalStateException("the library did not load", NativeAccess.loadFailure());
        }
        System.out.println("stress: " + threads + " threads x " + iterations + " iterations, seed " + seed + ", "
                + System.getProperty("java.vm.name") + " " + System.getProperty("java.version"));
        Stress run = new Stress(threads, iterations, seed, ClassSamples.fromJar(classes));
        run.run();
    }

    private void run() throws InterruptedException {
        long started = System.nanoTime();
        checks.check(NativeAccess.isSupported0(), "the full host reports no tracing");
        tally.add("host.isSupported0");
        checks.checkEqual(1L, ReferenceHost.liveBlocks(null), "blocks live after the lookup");

        Thread[] workers = new Thread[threads];
        for (int index = 0; index < threads; index++) {
            StressThread worker = new StressThread(this, index);
            workers[index] = new Thread(worker, "stress-" + index);
            workers[index].setUncaughtExceptionHandler(
                    (thread, failure) -> checks.fail(thread.getName() + " died: " + stackTrace(failure)));
        }
        for (Thread worker : workers) {
            worker.start();
        }
        for (Thread worker : workers) {
            worker.join();
        }
        long elapsed = (System.nanoTime() - started) / 1_000_000;
        checkEnd();
        printSummary(elapsed);
        checks.exit("Stress");
    }

    /** What must hold once every thread is done and has disposed what it activated. */
    private void checkEnd() {
        checks.checkEqual(0, live.size(), "handles still live");
        checks.checkEqual(0L, ReferenceHost.activationCount(), "activations the host still holds");
        checks.checkEqual(1L, ReferenceHost.liveBlocks(null), "blocks live (the host record only)");
        checks.checkEqual(1L, ReferenceHost.liveBlocks(SiteTags.LOOKUP), "host records live");
        checks.checkEqual(0L, ReferenceHost.liveBlocks(SiteTags.LIBRARY), "library blocks live");
        checks.checkEqual(0L, ReferenceHost.badReleases(), "bad releases");
        checks.checkEqual(ReferenceHost.allocations(SiteTags.LIBRARY), ReferenceHost.releases(SiteTags.LIBRARY),
                "releases of library blocks against allocations");
        if (ReferenceHost.liveBlocks(null) != 1) {
            System.out.print(ReferenceHost.leakReport());
        }
        // Only the outcomes say which calls reached the host: a failed read
        // that still reached JVM_DTraceActivate would show here.
        checks.checkEqual(tally.get("host.activate"), ReferenceHost.entryPointCalls("JVM_DTraceActivate"),
                "calls of JVM_DTraceActivate against successful activations");
        checks.checkEqual(tally.get("host.dispose"), ReferenceHost.entryPointCalls("JVM_DTraceDispose"),
                "calls of JVM_DTraceDispose against dispose0 calls with a non-zero handle");
        checks.checkEqual(tally.get("host.isEnabled0"), ReferenceHost.entryPointCalls("JVM_DTraceIsProbeEnabled"),
                "calls of JVM_DTraceIsProbeEnabled against isEnabled0 calls with a method");
        checks.checkEqual(tally.get("host.isSupported0"), ReferenceHost.entryPointCalls("JVM_DTraceIsSupported"),
                "calls of JVM_DTraceIsSupported against isSupported0 calls");
        checks.checkEqual(1L, ReferenceHost.allocations(SiteTags.LOOKUP), "lookups");
    }

    private void printSummary(long elapsedMillis) {
        StringBuilder text = new StringBuilder();
        text.append("stress summary\n");
        text.append(String.format("  threads %d, iterations per thread %d, operations %d, seed %d, %d ms%n",
                threads, iterations, tally.total("op."), seed, elapsedMillis));
        text.append("  operations by kind:\n").append(tally.lines("op."));
        text.append(String.format("  activations: %d succeeded (%d providers, %d probes; largest %d probes)%n",
                tally.get("host.activate"), tally.get("size.providers"), tally.get("size.probes"),
                largestProbes.get()));
        text.append(String.format("  providers that threw or returned null: %d%n", tally.total("misbehaving.")));
        text.append(tally.lines("misbehaving."));
        text.append(String.format("  bad inputs: %d%n", tally.total("bad.")));
        text.append(tally.lines("bad."));
        text.append(String.format("  classes defined: %d; refused as they should be: %d%n",
                tally.total("define.ok."), tally.total("define.refused.")));
        text.append(tally.lines("define."));
        text.append(String.format("  injected allocation failures: %d%n", tally.total("fault.")));
        text.append(tally.lines("fault."));
        text.append(String.format("  host entry point calls: IsSupported %d, Activate %d, Dispose %d, "
                + "IsProbeEnabled %d%n", ReferenceHost.entryPointCalls("JVM_DTraceIsSupported"),
                ReferenceHost.entryPointCalls("JVM_DTraceActivate"), ReferenceHost.entryPointCalls("JVM_DTraceDispose"),
                ReferenceHost.entryPointCalls("JVM_DTraceIsProbeEnabled")));
        text.append(String.format("  most handles live at once: %d; distinct handles issued: %d%n",
                mostLive.get(), issued.size()));
        text.append(String.format("  host allocator: %d library blocks allocated and %d released, peak %d bytes; "
                + "blocks live at the end %d (%d the host record), bad releases %d%n",
                ReferenceHost.allocations(SiteTags.LIBRARY), ReferenceHost.releases(SiteTags.LIBRARY),
                ReferenceHost.peakBytes(), ReferenceHost.liveBlocks(null), ReferenceHost.liveBlocks(SiteTags.LOOKUP),
                ReferenceHost.badReleases()));
        text.append(String.format("  failed checks: %d%n", checks.count()));
        System.out.print(text);
    }

    static String stackTrace(Throwable failure) {
        StringWriter text = new StringWriter();
        failure.printStackTrace(new PrintWriter(text));
        return text.toString();
    }
}
