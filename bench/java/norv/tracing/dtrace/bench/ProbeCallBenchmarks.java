package norv.tracing.dtrace.bench;

import com.norv.tracing.dtrace.ProviderName;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintWriter;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CyclicBarrier;
import java.util.logging.Level;
import java.util.logging.Logger;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Backend;
import norv.tracing.dtrace.BenchProviders;
import norv.tracing.dtrace.JVM;
import norv.tracing.dtrace.Probe;
import norv.tracing.dtrace.Tracing;
import norv.tracing.dtrace.usdt.ProbeObject;
import norv.tracing.dtrace.usdt.UsdtFiring;

/**
 * The cost of a probe call on the USDT host, as a program pays it, beside
 * what users compare it with, in one run:
 * <ul>
 * <li>disabled (no tracer): the same loop empty, guarded by a volatile flag,
 * by a disabled {@code java.util.logging} level, by a JFR event that is not
 * recording, and calling the probes {@code count(long)} and
 * {@code text(String, long)}; then the handles and proxies;
 * <li>the bytes allocated per call, disabled and enabled;
 * <li>enabled without a tracer (the semaphores raised by the benchmark, the
 * probe sites reached), by argument;
 * <li>with {@code --traced <program> <go file>}: while a tracer is attached
 * (the caller starts it once this program prints {@code attach <object>
 * <program>}, and makes the go file once the tracer's handlers are attached,
 * which is after the semaphores rise), the same probes against those of a C program
 * (bench/native/sdt_probes.cpp, sys/sdt.h, semaphore-gated) under the same
 * tracer, in interleaved rounds, beside a second process of that program
 * grown to this JVM's threads and mappings (the control: what the kernel adds
 * for a process of the JVM's size), and the per-firing cost of 1, 8 and 32
 * threads firing at once.
 * </ul>
 * Each figure is the median over rounds of the nanoseconds per loop
 * iteration, with its quartiles; every body runs in every round, each round
 * starting at another body (one harness: {@link Rounds}).
 *
 * <p>Arguments: {@code --check} one round at a small size, for correctness
 * only; {@code --traced <program> <go file>} the traced part;
 * {@code --without-library <what>} instead of all of it, the disabled part
 * in a JVM where the library did not load (what says why, for the report).
 */
public final class ProbeCallBenchmarks {
    @ProviderName("vetl-bench")
    public interface BenchProbes {
        void count(long value);

        void text(String value, long length);
    }

    /** A JFR event; no recording runs, so it is disabled. */
    static final class BenchEvent extends jdk.jfr.Event {
        long value;
    }

    private static final Logger LOGGER = Logger.getLogger(ProbeCallBenchmarks.class.getName());
    private static volatile boolean volatileFlag;
    private static final String ASCII = "order-1234567";
    private static final String NON_ASCII = "gr\u00fc\u00dfe \u2603 \ud834\udd1e";

    private ProbeCallBenchmarks() {}

    public static void main(String[] arguments) throws Exception {
        List<String> given = new ArrayList<>(List.of(arguments));
        boolean check = given.remove("--check");
        int without = given.indexOf("--without-library");
        String withoutLibrary = without >= 0 && without + 1 < given.size() ? given.get(without + 1) : null;
        boolean traced = given.size() > 2 && given.get(0).equals("--traced");
        String cProgram = traced ? given.get(1) : null;
        String go = traced ? given.get(2) : null;
        Report.setJudged(!check);
        Report.line("== probe calls %s: Java %s, %s %s, %d processors%s",
                withoutLibrary == null ? "on the USDT host" : "without the library (" + withoutLibrary + ")",
                System.getProperty("java.runtime.version"), System.getProperty("java.vm.name"),
                System.getProperty("java.vm.version"), Runtime.getRuntime().availableProcessors(),
                check ? " (check run: figures not judged)" : "");
        LOGGER.setLevel(Level.INFO);
        try {
            if (withoutLibrary != null) {
                runWithoutLibrary(check);
            } else {
                run(check, cProgram, go);
            }
        } catch (IllegalStateException failed) {
            System.out.println();
            System.out.println("FAILED: " + failed.getMessage());
            System.exit(1);
        }
        Report.printSummary();
        Report.line("(sink %d)", Rounds.sink());
    }

    private static void run(boolean check, String cProgram, String go) throws Exception {
        Verify.that(UsdtFiring.isBound(), "the USDT host is bound: " + UsdtFiring.bindFailure());
        BenchProbes generated = Tracing.newProvider(BenchProbes.class);
        BenchProbes proxy = BenchProviders.proxy(BenchProbes.class);
        BenchProbes libraryChecked = BenchProviders.libraryCheckedProxy(BenchProbes.class);
        Verify.that(generated.toString().contains("(generated class"), "a generated provider: " + generated);
        Method count = BenchProbes.class.getMethod("count", long.class);

        try (Activation activation = Tracing.activate("bench", generated);
                Activation proxied = Tracing.activate("bench-proxy", proxy)) {
            // The library-checked proxy needs no activation of its own: the
            // library answers for the interface method in any activation.
            Verify.that(activation.isActive() && proxied.isActive(),
                    "the activations are live: " + activation.inactiveReason());
            List<String> objects = UsdtFiring.loadedObjects();
            Verify.equal(2, objects.size(), "objects loaded");
            ProbeObject object = ProbeObject.loaded(objects.get(0));
            Probe countProbe = activation.probe(generated, "count");
            Probe textProbe = activation.probe(generated, "text");
            Verify.that(!countProbe.isEnabled(), "no tracer: the probe is disabled");

            disabled(disabledPlan(check), "disabled, no tracer", generated, proxy, libraryChecked, countProbe,
                    activation, count);
            allocationDisabled(check, generated, countProbe);

            object.setSemaphore("vetl-bench", "count", 1);
            object.setSemaphore("vetl-bench", "text", 1);
            Verify.that(countProbe.isEnabled() && textProbe.isEnabled(), "raised semaphores enable the probes");
            int enabledOperations = check ? 200 : 1 << 16;
            enabled(check ? new Rounds.Plan(1, 1, enabledOperations) : new Rounds.Plan(10, 25, enabledOperations),
                    generated);
            allocationEnabled(check, generated);
            object.setSemaphore("vetl-bench", "count", 0);
            object.setSemaphore("vetl-bench", "text", 0);

            if (cProgram != null) {
                traced(objects.get(0), cProgram, java.nio.file.Paths.get(go), generated, countProbe, textProbe);
            }
        }
    }

    private static Rounds.Plan disabledPlan(boolean check) {
        int operations = check ? 1_000 : 1 << 22;
        return check ? new Rounds.Plan(1, 1, operations) : new Rounds.Plan(15, 25, operations);
    }

    /**
     * Where the library does not load (the host property none, a jar
     * without natives): the provider is a generated class all the same,
     * defined through a lookup, its gate reading JFR's flags alone; no
     * recording runs, so its probes are disabled. The same disabled bodies
     * as on the host, less the library's check, then the allocation.
     */
    private static void runWithoutLibrary(boolean check) throws Exception {
        Verify.that(!JVM.isLoaded(), "the library is not loaded");
        BenchProbes generated = Tracing.newProvider(BenchProbes.class);
        BenchProbes proxy = BenchProviders.proxy(BenchProbes.class);
        Verify.that(generated.toString().contains("(generated class"), "a generated provider: " + generated);
        Method count = BenchProbes.class.getMethod("count", long.class);
        try (Activation activation = Tracing.activate("bench", generated);
                Activation proxied = Tracing.activate("bench-proxy", proxy)) {
            Verify.equal(Set.of(Backend.JFR), activation.backends(), "the activation's backends");
            Verify.equal(Set.of(Backend.JFR), proxied.backends(), "the proxy's activation's backends");
            Probe countProbe = activation.probe(generated, "count");
            Verify.that(!countProbe.isEnabled(), "no recording: the probe is disabled");
            disabled(disabledPlan(check), "disabled, no recording", generated, proxy, null, countProbe, activation,
                    count);
            allocationDisabled(check, generated, countProbe);
            Allocations.perCall("probe count(long), proxy, disabled", allocationCalls(check), n -> {
                for (int index = 0; index < n; index++) {
                    proxy.count(index);
                }
            });
        }
    }

    /** The disabled bodies; the last, the library's own check, only with libraryChecked. */
    private static void disabled(Rounds.Plan plan, String title, BenchProbes generated, BenchProbes proxy,
            BenchProbes libraryChecked, Probe countProbe, Activation activation, Method count) {
        String[] names = {"empty loop iteration", "if (volatileFlag)", "if (logger.isLoggable(FINE))",
            "JFR event, not recording", "probe count(long)", "probe text(String, long)", "Probe.isEnabled()",
            "probe call, proxy (flag read)", "Activation.isEnabled(Method)", "probe call, proxy (isEnabled0)"};
        int n = plan.operations;
        // Each body folds its loop into a sum, so that no loop is dropped;
        // the slower bodies do fewer calls a round.
        Rounds.Round[] bodies = {
            () -> Rounds.timed(() -> {
                long sum = 0;
                for (int index = 0; index < n; index++) {
                    sum += index;
                }
                return sum;
            }),
            () -> Rounds.timed(() -> {
                long sum = 0;
                for (int index = 0; index < n; index++) {
                    if (volatileFlag) {
                        sum++;
                    }
                    sum += index;
                }
                return sum;
            }),
            () -> Rounds.timed(() -> {
                long sum = 0;
                for (int index = 0; index < n; index++) {
                    if (LOGGER.isLoggable(Level.FINE)) {
                        LOGGER.fine("value " + index);
                    }
                    sum += index;
                }
                return sum;
            }),
            () -> Rounds.timed(() -> {
                long sum = 0;
                for (int index = 0; index < n; index++) {
                    BenchEvent event = new BenchEvent();
                    if (event.shouldCommit()) {
                        event.value = index;
                        event.commit();
                    }
                    sum += index;
                }
                return sum;
            }),
            () -> Rounds.timed(() -> {
                long sum = 0;
                for (int index = 0; index < n; index++) {
                    generated.count(index);
                    sum += index;
                }
                return sum;
            }),
            () -> Rounds.timed(() -> {
                long sum = 0;
                for (int index = 0; index < n; index++) {
                    generated.text(ASCII, index);
                    sum += index;
                }
                return sum;
            }),
            () -> Rounds.timed(() -> {
                long sum = 0;
                for (int index = 0; index < n; index++) {
                    if (countProbe.isEnabled()) {
                        sum++;
                    }
                    sum += index;
                }
                return sum;
            }),
            () -> Rounds.timed(() -> {
                long sum = 0;
                for (int index = 0; index < n / 8; index++) {
                    proxy.count(index);
                    sum += index;
                }
                return sum;
            }),
            () -> Rounds.timed(() -> {
                long sum = 0;
                for (int index = 0; index < n / 8; index++) {
                    if (activation.isEnabled(count)) {
                        sum++;
                    }
                    sum += index;
                }
                return sum;
            }),
            () -> Rounds.timed(() -> {
                long sum = 0;
                for (int index = 0; index < n / 32; index++) {
                    libraryChecked.count(index);
                    sum += index;
                }
                return sum;
            }),
        };
        int[] calls = {n, n, n, n, n, n, n, n / 8, n / 8, n / 32};
        if (libraryChecked == null) {
            names = Arrays.copyOf(names, names.length - 1);
            bodies = Arrays.copyOf(bodies, bodies.length - 1);
            calls = Arrays.copyOf(calls, calls.length - 1);
        }
        Rounds.Spread[] figures = Rounds.interleaved(plan.warmups, plan.rounds, bodies, calls);
        Report.section(title + ": ns per loop iteration, median [quartiles] of " + plan.rounds + " rounds");
        for (int body = 0; body < names.length; body++) {
            Report.line("%-36s %s", names[body], Report.spread(figures[body]));
        }
        double guard = figures[2].median;
        for (int probe : new int[] {4, 5}) {
            Report.target(names[probe] + " / logging guard", figures[probe].median / guard, ProbeTargets.DISABLED);
        }
        Report.line("%-36s %.2f", names[4] + " / volatile flag", figures[4].median / figures[1].median);
    }

    private static void allocationDisabled(boolean check, BenchProbes generated, Probe countProbe) {
        Report.section("allocation, bytes per call (the thread's allocation counter)");
        Allocations.perCall("probe count(long), disabled", allocationCalls(check), n -> {
            for (int index = 0; index < n; index++) {
                generated.count(index);
            }
        });
        Allocations.perCall("probe text(String, long), disabled", allocationCalls(check), n -> {
            for (int index = 0; index < n; index++) {
                generated.text(ASCII, index);
            }
        });
        Allocations.perCall("Probe.isEnabled(), disabled", allocationCalls(check), n -> {
            for (int index = 0; index < n; index++) {
                Rounds.consume(countProbe.isEnabled() ? 1 : 0);
            }
        });
    }

    private static void enabled(Rounds.Plan plan, BenchProbes generated) {
        String[] names = {"count(long)", "text(String, long), ASCII", "text(String, long), non-ASCII",
            "text(String, long), null"};
        String[] texts = {null, ASCII, NON_ASCII, null};
        int n = plan.operations;
        Rounds.Round[] bodies = new Rounds.Round[names.length];
        bodies[0] = () -> Rounds.timed(() -> {
            for (int index = 0; index < n; index++) {
                generated.count(index);
            }
            return n;
        });
        for (int body = 1; body < names.length; body++) {
            String text = texts[body];
            bodies[body] = () -> Rounds.timed(() -> {
                for (int index = 0; index < n; index++) {
                    generated.text(text, index);
                }
                return n;
            });
        }
        int[] calls = {n, n, n, n};
        Rounds.Spread[] figures = Rounds.interleaved(plan.warmups, plan.rounds, bodies, calls);
        Report.section("enabled, no tracer (the semaphores raised by the benchmark, the probe sites reached): "
                + "ns per call");
        for (int body = 0; body < names.length; body++) {
            Report.line("%-36s %s", names[body], Report.spread(figures[body]));
        }
    }

    private static void allocationEnabled(boolean check, BenchProbes generated) {
        Report.section("allocation on the enabled path, bytes per call");
        String atBound = "x".repeat(UsdtFiring.TEXT_BOUND - 1);
        String overBound = "y".repeat(UsdtFiring.TEXT_BOUND * 4);
        Allocations.perCall("count(long), enabled", allocationCalls(check), n -> {
            for (int index = 0; index < n; index++) {
                generated.count(index);
            }
        });
        Allocations.perCall("text(String, long), ASCII, enabled", allocationCalls(check), n -> {
            for (int index = 0; index < n; index++) {
                generated.text(ASCII, index);
            }
        });
        Allocations.perCall("text(String, long), non-ASCII, enabled", allocationCalls(check), n -> {
            for (int index = 0; index < n; index++) {
                generated.text(NON_ASCII, index);
            }
        });
        Allocations.perCall("text of " + atBound.length() + " chars, enabled", allocationCalls(check), n -> {
            for (int index = 0; index < n; index++) {
                generated.text(atBound, index);
            }
        });
        Allocations.perCall("text of " + overBound.length() + " chars (cut), enabled", allocationCalls(check), n -> {
            for (int index = 0; index < n; index++) {
                generated.text(overBound, index);
            }
        });
    }

    /** The C program's side: commands on its standard input, answers on its output. */
    private static final class CProgram implements AutoCloseable {
        private final Process process;
        private final PrintWriter in;
        private final BufferedReader out;

        CProgram(String path) throws IOException {
            process = new ProcessBuilder(path).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            in = new PrintWriter(process.getOutputStream(), true, StandardCharsets.US_ASCII);
            out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII));
            Verify.equal("ready", out.readLine(), "the C program's first line");
        }

        String ask(String command) throws IOException {
            in.println(command);
            String answer = out.readLine();
            Verify.that(answer != null && !answer.startsWith("error"), "the C program answers " + command);
            return answer;
        }

        double perCall(String probe, int calls) throws IOException {
            return Double.parseDouble(ask(probe + " " + calls).substring("ns ".length()));
        }

        /** Grows it to this many threads and mappings; answers what it has then. */
        String grow(long threads, long mappings) throws IOException {
            return ask("grow " + threads + " " + mappings).substring("grown ".length());
        }

        boolean raised() throws IOException {
            String[] semaphores = ask("semaphores").split(" ");
            return !semaphores[1].equals("0") && !semaphores[2].equals("0");
        }

        @Override
        public void close() throws IOException {
            in.println("quit");
            try {
                process.waitFor();
            } catch (InterruptedException interrupted) {
                process.destroy();
                Thread.currentThread().interrupt();
            }
        }
    }

    private static void traced(String object, String cProgramPath, java.nio.file.Path go, BenchProbes generated,
            Probe countProbe, Probe textProbe) throws Exception {
        long javaFired = 0;
        long cFired = 0;
        // The control: the same C program grown to this JVM's threads and
        // mappings, so that what the kernel adds for a process of its size
        // is told apart from what the JVM adds.
        try (CProgram c = new CProgram(cProgramPath); CProgram large = new CProgram(cProgramPath)) {
            String jvmSize = threadsAndMappings();
            String[] size = jvmSize.split(" ");
            String largeSize = large.grow(Long.parseLong(size[0]), Long.parseLong(size[1]));
            // The caller attaches its tracer by these paths now.
            Report.line("attach %s %s", object, cProgramPath);
            long deadline = System.nanoTime() + 300_000_000_000L;
            while (!(countProbe.isEnabled() && textProbe.isEnabled() && c.raised() && large.raised()
                    && java.nio.file.Files.exists(go))) {
                Verify.that(System.nanoTime() < deadline, "a tracer attached to all three within 300 s");
                Thread.sleep(100);
            }
            // Seven rounds: the kernel's trap costs vary from minute to
            // minute on a shared machine, and the ratio is taken of medians.
            int calls = 200_000;
            int rounds = 7;
            double[][] figures = new double[6][rounds];
            for (int round = -1; round < rounds; round++) {  // round -1: warm-up
                double[] figure = {
                    perCall(calls, index -> generated.count(index)),
                    c.perCall("count", calls),
                    large.perCall("count", calls),
                    perCall(calls, index -> generated.text(ASCII, index)),
                    c.perCall("text", calls),
                    large.perCall("text", calls),
                };
                javaFired += 2L * calls;
                cFired += 4L * calls;
                for (int body = 0; round >= 0 && body < figure.length; body++) {
                    figures[body][round] = figure[body];
                }
            }
            Report.section("traced (the tracer attached by path to all three), ns per call, median of " + rounds
                    + " interleaved rounds of " + calls + " calls; the JVM has " + describe(jvmSize)
                    + ", the large C process " + describe(largeSize));
            String[] names = {"Java count(long)", "C count(long)", "C count(long), large process",
                "Java text(String, long)", "C text(char *, long)", "C text(char *, long), large process"};
            for (int body = 0; body < names.length; body++) {
                Report.line("%-36s %s", names[body], Report.spread(new Rounds.Spread(figures[body])));
            }
            Report.target("traced count: Java / C", median(figures[0]) / median(figures[1]),
                    ProbeTargets.TRACED_NUMBERS);
            Report.target("traced text: Java / C", median(figures[3]) / median(figures[4]), ProbeTargets.TRACED_TEXT);
            for (int probe : new int[] {0, 3}) {
                String name = probe == 0 ? "count" : "text";
                Report.line("%-36s %.2f", "traced " + name + ": Java / large C",
                        median(figures[probe]) / median(figures[probe + 2]));
                Report.line("%-36s %.2f", "traced " + name + ": large C / C",
                        median(figures[probe + 2]) / median(figures[probe + 1]));
            }
        }
        javaFired += threads(generated);
        Report.line("fired %d %d", javaFired, cFired);
    }

    /** This JVM's threads and mappings, "threads mappings", as /proc/self says them. */
    private static String threadsAndMappings() throws IOException {
        long threads = -1;
        for (String line : java.nio.file.Files.readAllLines(java.nio.file.Paths.get("/proc/self/status"))) {
            if (line.startsWith("Threads:")) {
                threads = Long.parseLong(line.substring("Threads:".length()).trim());
            }
        }
        long mappings = java.nio.file.Files.readAllLines(java.nio.file.Paths.get("/proc/self/maps")).size();
        Verify.that(threads > 0 && mappings > 0, "the JVM's threads and mappings read");
        return threads + " " + mappings;
    }

    private static String describe(String threadsAndMappings) {
        String[] size = threadsAndMappings.split(" ");
        return size[0] + " threads and " + size[1] + " mappings";
    }

    interface Call {
        void at(int index);
    }

    private static double perCall(int calls, Call call) {
        long start = System.nanoTime();
        for (int index = 0; index < calls; index++) {
            call.at(index);
        }
        return (double) (System.nanoTime() - start) / calls;
    }

    // Per firing, the CPU time of each thread (not the wall clock, which
    // would count the machine's processors, not the firing's cost).
    private static long threads(BenchProbes generated) throws Exception {
        int calls = 50_000;
        long fired = 0;
        double single = 0;
        double most = 0;
        Report.section("traced, threads firing count(long) at once: CPU ns per firing per thread, mean of the threads");
        for (int threads : new int[] {1, 8, 32}) {
            double[] perFiring = new double[threads];
            CyclicBarrier start = new CyclicBarrier(threads);
            List<Thread> started = new ArrayList<>();
            com.sun.management.ThreadMXBean clock =
                    (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
            for (int thread = 0; thread < threads; thread++) {
                int slot = thread;
                Thread firing = new Thread(() -> {
                    try {
                        start.await();
                        long before = clock.getCurrentThreadCpuTime();
                        for (int index = 0; index < calls; index++) {
                            generated.count(index);
                        }
                        perFiring[slot] = (double) (clock.getCurrentThreadCpuTime() - before) / calls;
                    } catch (Exception interrupted) {
                        perFiring[slot] = Double.NaN;
                    }
                });
                firing.start();
                started.add(firing);
            }
            for (Thread thread : started) {
                thread.join();
            }
            fired += (long) threads * calls;
            double mean = 0;
            for (double figure : perFiring) {
                mean += figure / threads;
            }
            if (threads == 1) {
                single = mean;
            }
            most = mean;
            Report.line("%-36s %s", threads + (threads == 1 ? " thread" : " threads"), Report.time(mean));
        }
        Report.target("traced, 32 threads / 1 thread", most / single, ProbeTargets.THREADS);
        return fired;
    }

    private static double median(double[] figures) {
        return new Rounds.Spread(figures).median;
    }

    private static int allocationCalls(boolean check) {
        return check ? 1_000 : 1 << 20;
    }
}
