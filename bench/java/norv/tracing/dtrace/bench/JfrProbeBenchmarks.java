package norv.tracing.dtrace.bench;

import com.norv.tracing.dtrace.ProviderName;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Locale;
import java.util.Map;
import java.util.stream.Stream;
import jdk.jfr.Enabled;
import jdk.jfr.Event;
import jdk.jfr.Name;
import jdk.jfr.Recording;
import jdk.jfr.consumer.RecordedEvent;
import jdk.jfr.consumer.RecordingFile;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Backend;
import norv.tracing.dtrace.BenchProviders;
import norv.tracing.dtrace.Probe;
import norv.tracing.dtrace.Tracing;

/**
 * A probe recorded by JFR beside a hand-written JFR event with the same
 * fields, in the same JVM and the same recording: per kind of argument, with
 * stack traces off (the cost of the event itself) and on (as the probes'
 * event types are by default); and, with no recording, the disabled probe
 * beside the disabled hand-written event. A probe call is that of a
 * generated provider; the proxy provider, which boxes, is set beside it.
 *
 * <p>Every body of a table runs in every round, each round starting at
 * another body, after warm-up rounds; the figure is the median over the
 * rounds of the nanoseconds per call, with the quartiles, and the ratio is
 * that of the medians. The recording keeps its data in memory, so that no
 * disk writing is timed.
 *
 * <p>Arguments: {@code --check} one round at a small size, which also checks
 * that the recording holds exactly as many events of each type as calls
 * were made while it ran.
 */
public final class JfrProbeBenchmarks {
    @ProviderName("bench_jfr")
    public interface JfrProbes {
        void count(long value);

        void text(String value);

        void mixed(int small, long large, String text);
    }

    @Name("bench_jfr.HandCount")
    @Enabled(false)
    static final class HandCount extends Event {
        long value;
    }

    @Name("bench_jfr.HandText")
    @Enabled(false)
    static final class HandText extends Event {
        String value;
    }

    @Name("bench_jfr.HandMixed")
    @Enabled(false)
    static final class HandMixed extends Event {
        int small;
        long large;
        String text;
    }

    private static final String TEXT = "order-1234567";
    private static final String[] EVENTS = {"bench_jfr.count", "bench_jfr.text", "bench_jfr.mixed",
        "bench_jfr.HandCount", "bench_jfr.HandText", "bench_jfr.HandMixed"};

    /** One body: runs its calls and returns the nanoseconds they took. */
    interface Body {
        long run(int calls);
    }

    /** A body, its figures, and how often it called each event type. */
    static final class Measured {
        final String name;
        final String event;
        final Body body;
        final double[] figures;
        long calls;

        Measured(String name, String event, int rounds, Body body) {
            this.name = name;
            this.event = event;
            this.body = body;
            this.figures = new double[rounds];
        }

        long run(int operations) {
            calls += operations;
            return body.run(operations);
        }
    }

    private JfrProbeBenchmarks() {}

    public static void main(String[] arguments) throws Exception {
        boolean check = arguments.length > 0 && arguments[0].equals("--check");
        Report.line("== JFR: recorded probes beside hand-written events: Java %s, %s %s, %d processors%s",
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
        JfrProbes generated = Tracing.newProvider(JfrProbes.class);
        JfrProbes proxy = BenchProviders.proxy(JfrProbes.class);
        Verify.that(generated.toString().contains("(generated class"), "a generated provider: " + generated);
        int operations = check ? 1_000 : 1 << 18;
        int rounds = check ? 1 : 21;
        int warmups = check ? 1 : 10;
        try (Activation activation = Tracing.activate("bench", generated);
                Activation proxied = Tracing.activate("bench-proxy", proxy)) {
            Verify.that(activation.backends().contains(Backend.JFR) && proxied.backends().contains(Backend.JFR),
                    "JFR holds the activations: " + activation.backends() + ", " + proxied.backends());
            Probe count = activation.probe(generated, "count");
            Verify.that(!count.isEnabled(), "no recording: the probe is disabled");

            Measured[] disabled = {
                new Measured("probe count(long), generated", null, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        generated.count(index);
                    }
                    return System.nanoTime() - start;
                }),
                hand("event, long field", "bench_jfr.HandCount", rounds),
                new Measured("probe text(String), generated", null, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        generated.text(TEXT);
                    }
                    return System.nanoTime() - start;
                }),
            };
            Report.section("no recording: ns per call, median [quartiles] of " + rounds + " rounds");
            interleave(disabled, warmups, operations);
            print(disabled);
            Allocations.perCall("probe count(long), disabled", allocationCalls(check), n -> {
                for (int index = 0; index < n; index++) {
                    generated.count(index);
                }
            });

            Path dump = Files.createTempDirectory("vetl-bench-jfr");
            try {
                for (boolean stackTraces : new boolean[] {false, true}) {
                    recorded(generated, proxy, count, stackTraces, check, operations / 8, rounds, warmups,
                            dump.resolve("recording-" + stackTraces + ".jfr"));
                }
            } finally {
                try (Stream<Path> files = Files.list(dump)) {
                    for (Path file : (Iterable<Path>) files::iterator) {
                        Files.delete(file);
                    }
                }
                Files.delete(dump);
            }
        }
    }

    private static void recorded(JfrProbes generated, JfrProbes proxy, Probe count, boolean stackTraces,
            boolean check, int operations, int rounds, int warmups, Path dump) throws Exception {
        try (Recording recording = new Recording()) {
            recording.setToDisk(false);
            for (String event : EVENTS) {
                if (stackTraces) {
                    recording.enable(event).withStackTrace();
                } else {
                    recording.enable(event).withoutStackTrace();
                }
            }
            recording.start();
            Verify.that(count.isEnabled(), "the recording enables the probe");
            Measured[] bodies = {
                new Measured("probe count(long), generated", "bench_jfr.count", rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        generated.count(index);
                    }
                    return System.nanoTime() - start;
                }),
                hand("event, long field", "bench_jfr.HandCount", rounds),
                new Measured("probe text(String), generated", "bench_jfr.text", rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        generated.text(TEXT);
                    }
                    return System.nanoTime() - start;
                }),
                hand("event, String field", "bench_jfr.HandText", rounds),
                new Measured("probe mixed(int, long, String)", "bench_jfr.mixed", rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        generated.mixed(index, -index, TEXT);
                    }
                    return System.nanoTime() - start;
                }),
                hand("event, int, long, String", "bench_jfr.HandMixed", rounds),
                new Measured("probe count(long), proxy", "bench_jfr.count", rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        proxy.count(index);
                    }
                    return System.nanoTime() - start;
                }),
            };
            Report.section("recorded, stack traces " + (stackTraces ? "on" : "off") + ": ns per call, median "
                    + "[quartiles] of " + rounds + " rounds; each probe beside the hand-written event after it");
            interleave(bodies, warmups, operations);
            print(bodies);
            for (int probe = 0; probe + 1 < bodies.length && probe < 6; probe += 2) {
                double ratio = new Rounds.Spread(bodies[probe].figures).median
                        / new Rounds.Spread(bodies[probe + 1].figures).median;
                Report.line("%-34s %.2f x the hand-written event", bodies[probe].name, ratio);
            }
            // With stack traces too: JFR keeps each stack it walks, and the
            // probe's path must add nothing to that.
            String traces = stackTraces ? ", stack traces" : ", no stack traces";
            bodies[0].calls += Allocations.perCall("probe count(long), recorded" + traces, allocationCalls(check),
                    n -> {
                        for (int index = 0; index < n; index++) {
                            generated.count(index);
                        }
                    });
            bodies[1].calls += Allocations.perCall("event, long field, recorded" + traces, allocationCalls(check),
                    n -> {
                        for (int index = 0; index < n; index++) {
                            HandCount event = new HandCount();
                            if (event.shouldCommit()) {
                                event.value = index;
                                event.commit();
                            }
                        }
                    });
            if (check) {
                // While it runs: a recording in memory keeps no data once stopped.
                recording.dump(dump);
                verifyCounts(bodies, dump);
            }
            recording.stop();
            Verify.that(!count.isEnabled(), "the stopped recording disables the probe");
        }
    }

    // Every call made while the recording ran is one event of its type: the
    // recorded bodies measured what they claim to.
    private static void verifyCounts(Measured[] bodies, Path dump) throws Exception {
        Map<String, Long> expected = new HashMap<>();
        for (Measured body : bodies) {
            expected.merge(body.event, body.calls, Long::sum);
        }
        Map<String, Long> found = new HashMap<>();
        for (RecordedEvent event : RecordingFile.readAllEvents(dump)) {
            String name = event.getEventType().getName();
            if (expected.containsKey(name)) {
                found.merge(name, 1L, Long::sum);
            }
        }
        for (Map.Entry<String, Long> type : expected.entrySet()) {
            Verify.equal(type.getValue(), found.getOrDefault(type.getKey(), 0L), "events of " + type.getKey());
        }
    }

    private static Measured hand(String name, String event, int rounds) {
        switch (event) {
            case "bench_jfr.HandCount":
                return new Measured(name, event, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        HandCount hand = new HandCount();
                        if (hand.shouldCommit()) {
                            hand.value = index;
                            hand.commit();
                        }
                    }
                    return System.nanoTime() - start;
                });
            case "bench_jfr.HandText":
                return new Measured(name, event, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        HandText hand = new HandText();
                        if (hand.shouldCommit()) {
                            hand.value = TEXT;
                            hand.commit();
                        }
                    }
                    return System.nanoTime() - start;
                });
            default:
                return new Measured(name, event, rounds, n -> {
                    long start = System.nanoTime();
                    for (int index = 0; index < n; index++) {
                        HandMixed hand = new HandMixed();
                        if (hand.shouldCommit()) {
                            hand.small = index;
                            hand.large = -index;
                            hand.text = TEXT;
                            hand.commit();
                        }
                    }
                    return System.nanoTime() - start;
                });
        }
    }

    private static void interleave(Measured[] bodies, int warmups, int operations) {
        for (int round = 0; round < warmups; round++) {
            for (Measured body : bodies) {
                body.run(operations);
            }
        }
        int rounds = bodies[0].figures.length;
        for (int round = 0; round < rounds; round++) {
            for (int step = 0; step < bodies.length; step++) {
                Measured body = bodies[(step + round) % bodies.length];
                body.figures[round] = (double) body.run(operations) / operations;
            }
        }
    }

    private static void print(Measured[] bodies) {
        for (Measured body : bodies) {
            Rounds.Spread spread = new Rounds.Spread(body.figures);
            Report.line("%-34s %s", body.name, String.format(Locale.ROOT, "%.2f ns [%.2f .. %.2f]", spread.median,
                    spread.low, spread.high));
        }
    }

    private static int allocationCalls(boolean check) {
        return check ? 1_000 : 1 << 18;
    }
}
