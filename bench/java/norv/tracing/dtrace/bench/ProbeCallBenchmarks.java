package norv.tracing.dtrace.bench;

import com.norv.tracing.dtrace.ProviderName;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.BenchProviders;
import norv.tracing.dtrace.Probe;
import norv.tracing.dtrace.Tracing;
import norv.tracing.dtrace.usdt.ProbeObject;
import norv.tracing.dtrace.usdt.UsdtFiring;

/**
 * The cost of a probe call on the USDT host, as a program pays it: disabled
 * (no tracer), beside an empty interface call, a disabled JFR event's
 * {@code shouldCommit()}, a bare opaque read of a direct buffer, the reflective {@code Activation.isEnabled(Method)},
 * a probe handle and the proxy providers; enabled without a tracer (the
 * semaphore raised by the benchmark, the probe site reached), per kind of
 * argument; and the bytes allocated per call.
 *
 * <p>Every body runs in every round, each round starting at another body,
 * after warm-up rounds that get them all compiled; the figure is the median
 * over the rounds of the nanoseconds per call, with the quartiles.
 *
 * <p>Arguments: {@code --check} one round at a small size, for correctness
 * only.
 */
public final class ProbeCallBenchmarks {
    /** The target of the disabled probe call, in nanoseconds. */
    static final double DISABLED_TARGET = 3.0;

    @ProviderName("vetl-bench")
    public interface BenchProbes {
        void count(long value);

        void text(String value);
    }

    /** The baseline: an interface call whose implementation does nothing. */
    public interface Empty {
        void count(long value);
    }

    static final class Nothing implements Empty {
        @Override
        public void count(long value) {}
    }

    /** A JFR event; JFR is not recording, so it is disabled. */
    static final class BenchEvent extends jdk.jfr.Event {
        long value;
    }

    // The floor of a flag that must be read on every call: an opaque load of
    // a 16-bit word of a read-only direct buffer, as the generated class does.
    private static final VarHandle WORD =
            MethodHandles.byteBufferViewVarHandle(short[].class, ByteOrder.LITTLE_ENDIAN);
    private static final ByteBuffer WORDS = ByteBuffer.allocateDirect(Short.BYTES).asReadOnlyBuffer();

    private ProbeCallBenchmarks() {}

    /** One body: runs its operations and returns the nanoseconds they took. */
    interface Body {
        long run(int operations);
    }

    static final class Measured {
        final String name;
        final Body body;
        final int operations;
        final double[] figures;

        Measured(String name, int operations, int rounds, Body body) {
            this.name = name;
            this.body = body;
            this.operations = operations;
            this.figures = new double[rounds];
        }
    }

    public static void main(String[] arguments) throws Exception {
        boolean check = arguments.length > 0 && arguments[0].equals("--check");
        Report.setJudged(!check);
        Report.line("== probe calls on the USDT host: Java %s, %s %s, %d processors%s",
                System.getProperty("java.runtime.version"), System.getProperty("java.vm.name"),
                System.getProperty("java.vm.version"), Runtime.getRuntime().availableProcessors(),
                check ? " (check run: figures not judged)" : "");
        try {
            run(check);
        } catch (IllegalStateException failed) {
            System.out.println();
            System.out.println("FAILED: " + failed.getMessage());
            System.exit(1);
        }
        Report.line("(sink %d)", Rounds.sink());
    }

    private static void run(boolean check) throws Exception {
        Verify.that(UsdtFiring.isBound(), "the USDT host is bound: " + UsdtFiring.bindFailure());
        BenchProbes generated = Tracing.newProvider(BenchProbes.class);
        BenchProbes proxy = BenchProviders.proxy(BenchProbes.class);
        BenchProbes libraryChecked = BenchProviders.libraryCheckedProxy(BenchProbes.class);
        Verify.that(generated.toString().contains("(generated class"), "a generated provider: " + generated);
        Empty empty = new Nothing();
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
            Verify.that(!countProbe.isEnabled(), "no tracer: the probe is disabled");

            int operations = check ? 1_000 : 1 << 20;
            int rounds = check ? 1 : 25;
            int warmups = check ? 1 : 15;
            Measured[] disabled = {
                new Measured("empty interface call", operations, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        empty.count(index);
                    }
                    return System.nanoTime() - start;
                }),
                new Measured("probe call, generated class", operations, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        generated.count(index);
                    }
                    return System.nanoTime() - start;
                }),
                new Measured("JFR event shouldCommit()", operations, rounds, n -> {
                    long start = System.nanoTime();
                    long committed = 0;
                    for (int index = 0; index < n; index++) {
                        BenchEvent event = new BenchEvent();
                        if (event.shouldCommit()) {
                            event.value = index;
                            event.commit();
                            committed++;
                        }
                    }
                    long elapsed = System.nanoTime() - start;
                    Rounds.consume(committed);
                    return elapsed;
                }),
                new Measured("opaque read of a direct buffer", operations, rounds, n -> {
                    long start = System.nanoTime();
                    long raised = 0;
                    for (int index = 0; index < n; index++) {
                        raised += (short) WORD.getOpaque(WORDS, 0) != 0 ? 1 : 0;
                    }
                    long elapsed = System.nanoTime() - start;
                    Rounds.consume(raised);
                    return elapsed;
                }),
                new Measured("Probe.isEnabled()", operations, rounds, n -> {
                    long start = System.nanoTime();
                    long enabled = 0;
                    for (int index = 0; index < n; index++) {
                        enabled += countProbe.isEnabled() ? 1 : 0;
                    }
                    long elapsed = System.nanoTime() - start;
                    Rounds.consume(enabled);
                    return elapsed;
                }),
                new Measured("Activation.isEnabled(Method)", operations / 8, rounds, n -> {
                    long start = System.nanoTime();
                    long enabled = 0;
                    for (int index = 0; index < n; index++) {
                        enabled += activation.isEnabled(count) ? 1 : 0;
                    }
                    long elapsed = System.nanoTime() - start;
                    Rounds.consume(enabled);
                    return elapsed;
                }),
                new Measured("probe call, proxy (flag read)", operations / 8, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        proxy.count(index);
                    }
                    return System.nanoTime() - start;
                }),
                new Measured("probe call, proxy (isEnabled0)", operations / 32, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        libraryChecked.count(index);
                    }
                    return System.nanoTime() - start;
                }),
                new Measured("isEnabled0 alone (JNI)", operations / 32, rounds, n -> {
                    long start = System.nanoTime();
                    long enabled = 0;
                    for (int index = 0; index < n; index++) {
                        enabled += BenchProviders.libraryIsEnabled(count) ? 1 : 0;
                    }
                    long elapsed = System.nanoTime() - start;
                    Rounds.consume(enabled);
                    return elapsed;
                }),
            };
            Report.section("disabled: no tracer, ns per call, median [quartiles] of " + rounds + " rounds");
            interleave(disabled, warmups);
            double probeCall = print(disabled, 1);
            if (!check) {
                String verdict = probeCall <= DISABLED_TARGET ? "met" : "MISSED";
                Report.line("disabled probe call %.2f ns, target <= %.1f ns: %s", probeCall, DISABLED_TARGET, verdict);
            }

            Report.section("allocation, bytes per call (thread allocation counter)");
            allocation("probe call, generated class, disabled", check, n -> {
                for (int index = 0; index < n; index++) {
                    generated.count(index);
                }
            });
            allocation("Probe.isEnabled(), disabled", check, n -> {
                for (int index = 0; index < n; index++) {
                    Rounds.consume(countProbe.isEnabled() ? 1 : 0);
                }
            });

            object.setSemaphore("vetl-bench", "count", 1);
            object.setSemaphore("vetl-bench", "text", 1);
            Verify.that(countProbe.isEnabled(), "the raised semaphore enables the probe");
            String ascii = "order-1234567";
            String nonAscii = "gr\u00fc\u00dfe \u2603 \ud834\udd1e";
            int enabledOperations = check ? 200 : 1 << 15;
            Measured[] enabled = {
                new Measured("long", enabledOperations, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        generated.count(index);
                    }
                    return System.nanoTime() - start;
                }),
                new Measured("String, ASCII", enabledOperations, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        generated.text(ascii);
                    }
                    return System.nanoTime() - start;
                }),
                new Measured("String, non-ASCII", enabledOperations, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        generated.text(nonAscii);
                    }
                    return System.nanoTime() - start;
                }),
                new Measured("null", enabledOperations, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        generated.text(null);
                    }
                    return System.nanoTime() - start;
                }),
            };
            Report.section("enabled, no tracer (semaphore raised by the benchmark, the probe site reached), "
                    + "ns per call of the generated class, by argument");
            interleave(enabled, warmups);
            print(enabled, -1);
            Report.section("allocation on the enabled path, bytes per call");
            allocation("long argument, enabled", check, n -> {
                for (int index = 0; index < n; index++) {
                    generated.count(index);
                }
            });
            allocation("String argument, enabled", check, n -> {
                for (int index = 0; index < n; index++) {
                    generated.text(ascii);
                }
            });
            object.setSemaphore("vetl-bench", "count", 0);
            object.setSemaphore("vetl-bench", "text", 0);
        }
    }

    private static void interleave(Measured[] bodies, int warmups) {
        for (int round = 0; round < warmups; round++) {
            for (Measured body : bodies) {
                body.body.run(body.operations);
            }
        }
        int rounds = bodies[0].figures.length;
        for (int round = 0; round < rounds; round++) {
            for (int step = 0; step < bodies.length; step++) {
                Measured body = bodies[(step + round) % bodies.length];
                body.figures[round] = (double) body.body.run(body.operations) / body.operations;
            }
        }
    }

    // Prints every body's figures; returns the median of the one at index
    // (-1: none).
    private static double print(Measured[] bodies, int index) {
        double chosen = Double.NaN;
        for (int body = 0; body < bodies.length; body++) {
            Rounds.Spread spread = new Rounds.Spread(bodies[body].figures);
            Report.line("%-34s %s", bodies[body].name, String.format(Locale.ROOT, "%.2f ns [%.2f .. %.2f]",
                    spread.median, spread.low, spread.high));
            if (body == index) {
                chosen = spread.median;
            }
        }
        return chosen;
    }

    interface Calls {
        void run(int operations);
    }

    private static void allocation(String name, boolean check, Calls calls) {
        com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        int operations = check ? 1_000 : 1 << 20;
        calls.run(operations);  // compiled first: the interpreter allocates where compiled code does not
        calls.run(operations);
        List<Double> figures = new ArrayList<>();
        for (int round = 0; round < 3; round++) {
            long before = threads.getCurrentThreadAllocatedBytes();
            calls.run(operations);
            long after = threads.getCurrentThreadAllocatedBytes();
            figures.add((double) (after - before) / operations);
        }
        figures.sort(null);
        Report.line("%-40s %.3f bytes per call (median of 3 runs of %d calls)", name, figures.get(1), operations);
    }
}
