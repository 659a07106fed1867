package norv.tracing.dtrace.usdt;

import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.io.IOException;
import java.io.PrintStream;
import java.io.UncheckedIOException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.stream.Stream;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;

/**
 * A program for a real tracer to attach to: it activates a provider, says so
 * on standard output, and fires its probes as a user's program would, through
 * the provider's methods. The tracer scripts drive it by what it prints.
 *
 * <pre>
 *   TracedProgram trace &lt;expected-output&gt; &lt;rounds&gt; &lt;go-file&gt;
 *       waits for a tracer to enable both probes and for the go file (the
 *       tracer's programs are attached a moment after the semaphores rise:
 *       the script knows when), fires them, writes what a
 *       tracer printing every firing should print, waits for the tracer to
 *       detach, then closes the activation
 *   TracedProgram loop &lt;stop-file&gt;
 *       fires the probes whenever they are enabled until the stop file exists
 *   TracedProgram stress &lt;control-folder&gt; &lt;cycles&gt;
 *       see {@link StressProgram}
 *   TracedProgram sequence &lt;expected-output&gt; &lt;rounds&gt; &lt;tag&gt;
 *       for a tracer attached by path before the program starts: waits for
 *       the probes to be enabled, fires them, closes the activation, waits
 *       until its object is unloaded, activates the provider again and does
 *       the same; every value carries the tag; then writes what the tracer
 *       should have printed
 *   TracedProgram named &lt;rounds&gt;
 *       activates {@link Named} as well, whose probe names are not C
 *       identifiers, waits for a tracer to enable its probes, and fires each
 *       of them that many times
 * </pre>
 */
public final class TracedProgram {
    /** The provider a tracer attaches to. */
    @ProviderName("vetltrace")
    public interface Traced {
        @ProbeName("numbers")
        void numbers(int small, long large, boolean flag);

        @FunctionName("say")
        @ProbeName("text")
        void text(String text, long sequence);

        @ProbeName("others")
        void others(char unit, float single, double twice, byte octet, short half, Object thing);
    }

    /** Probe names that perf probe refuses. */
    @ProviderName("vetl-perf")
    public interface Named {
        @ProbeName("order-start")
        void orderStart(long order, String customer);

        @ProbeName("a.b")
        void dotted(int value);
    }

    /** Texts fired, null and the empty text among them; each under 64 bytes, bpftrace's string size. */
    static final String[] TEXTS = {"plain", "gr\u00fc\u00dfe \u2603", "\ud834\udd1e clef", "", null, "tab\tin"};
    static final int[] SMALL = {0, 1, -1, Integer.MIN_VALUE, Integer.MAX_VALUE};
    static final long[] LARGE = {0, -1, Long.MIN_VALUE, Long.MAX_VALUE, 1L << 40};
    private static final long ATTACH_NANOS = 600_000_000_000L;
    private static final long DETACH_NANOS = 60_000_000_000L;

    private TracedProgram() {}

    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        Traced traced = Tracing.newProvider(Traced.class);
        Method numbers = Traced.class.getMethod("numbers", int.class, long.class, boolean.class);
        Method text = Traced.class.getMethod("text", String.class, long.class);
        Activation activation = Tracing.activate("traced-program", traced);
        if (!activation.isActive() || UsdtFiring.loadedObjects().isEmpty()) {
            out.println("FAILED: the activation is not active on the USDT host: " + UsdtFiring.bindFailure());
            System.exit(1);
        }
        String path = UsdtFiring.loadedObjects().get(0);
        ProbeObject object = ProbeObject.loaded(path);
        out.println("semaphore before " + object.semaphore("vetltrace", "numbers"));
        out.println("ready " + ProcessHandle.current().pid() + " " + path);

        if (args[0].equals("stress")) {
            activation.close();
            StressProgram.run(out, Paths.get(args[1]), Integer.parseInt(args[2]));
            return;
        }
        if (args[0].equals("sequence")) {
            sequence(out, activation, traced, path, Paths.get(args[1]), Integer.parseInt(args[2]),
                    Long.parseLong(args[3]));
            return;
        }
        if (args[0].equals("named")) {
            Named named = Tracing.newProvider(Named.class);
            Method orderStart = Named.class.getMethod("orderStart", long.class, String.class);
            Method dotted = Named.class.getMethod("dotted", int.class);
            try (Activation namedActivation = Tracing.activate("traced-program", named)) {
                out.println("named " + UsdtFiring.loadedObjects().get(1));
                if (!await(() -> namedActivation.isEnabled(orderStart) && namedActivation.isEnabled(dotted),
                        ATTACH_NANOS)) {
                    out.println("FAILED: no tracer enabled the probes");
                    System.exit(1);
                }
                int rounds = Integer.parseInt(args[1]);
                for (int order = 1; order <= rounds; order++) {
                    named.orderStart(order, "customer " + order);
                    named.dotted(-order);
                    Thread.sleep(2);
                }
                out.println("named fired " + rounds);
            }
            activation.close();
            return;
        }
        if (args[0].equals("loop")) {
            Path stop = Paths.get(args[1]);
            long sequence = 0;
            long deadline = System.nanoTime() + ATTACH_NANOS;
            while (!Files.exists(stop) && System.nanoTime() < deadline) {
                traced.numbers(-7, Long.MIN_VALUE, true);
                traced.text(TEXTS[1], sequence++);
                traced.others('\u00e9', 1.5f, -2.25, (byte) -8, (short) -300, List.of(1, 2));
                Thread.sleep(5);
            }
            activation.close();
            return;
        }

        Path expectedFile = Paths.get(args[1]);
        int rounds = Integer.parseInt(args[2]);
        BooleanSupplier attached = () -> activation.isEnabled(numbers) && activation.isEnabled(text);
        if (!await(attached, ATTACH_NANOS)) {
            out.println("FAILED: no tracer enabled the probes");
            System.exit(1);
        }
        out.println("attached semaphore " + object.semaphore("vetltrace", "numbers"));
        Path go = Paths.get(args[3]);
        if (!await(() -> Files.exists(go), ATTACH_NANOS)) {
            out.println("FAILED: the script never said go");
            System.exit(1);
        }

        List<String> expected = new ArrayList<>();
        long fired = 0;
        for (int round = 0; round < rounds; round++) {
            int small = round < SMALL.length ? SMALL[round] : round * 7919 - 3_000_000;
            long large = round < LARGE.length ? LARGE[round] : round * -1_000_000_007L;
            boolean flag = round % 3 == 0;
            traced.numbers(small, large, flag);
            expected.add("numbers " + small + " " + large + " " + (flag ? 1 : 0));
            String said = TEXTS[round % TEXTS.length];
            traced.text(said, round);
            expected.add(said == null ? "text null " + round : "text [" + said + "] " + round);
            fired += 2;
        }
        Files.write(expectedFile, expected, StandardCharsets.UTF_8);
        out.println("fired " + fired);

        if (!await(() -> !activation.isEnabled(numbers) && !activation.isEnabled(text), DETACH_NANOS)) {
            out.println("FAILED: the probes stayed enabled after the tracer was told to stop");
            System.exit(1);
        }
        out.println("detached semaphore " + object.semaphore("vetltrace", "numbers"));
        activation.close();
        // The host keeps a disposed object mapped until the views of its
        // semaphores that Java holds are collected; its file stays.
        boolean unloaded = await(() -> {
            System.gc();
            return !isMapped(path);
        }, DETACH_NANOS);
        out.println("closed, object " + (unloaded ? "unloaded" : "still mapped"));
    }

    // Two activations of the provider in turn, the second after the first's
    // object is unloaded, so that it maps the file anew.
    private static void sequence(PrintStream out, Activation first, Traced traced, String path, Path expectedFile,
            int rounds, long tag) throws Exception {
        Method numbers = Traced.class.getMethod("numbers", int.class, long.class, boolean.class);
        Method text = Traced.class.getMethod("text", String.class, long.class);
        List<String> expected = new ArrayList<>();
        Activation activation = first;
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1) {
                activation.close();
                if (!await(() -> {
                    System.gc();
                    return !isMapped(path);
                }, DETACH_NANOS)) {
                    out.println("FAILED: the closed activation's object stayed mapped");
                    System.exit(1);
                }
                activation = Tracing.activate("traced-program", traced);
                if (!UsdtFiring.loadedObjects().equals(List.of(path))) {
                    out.println("FAILED: activated again, the provider's object is not " + path);
                    System.exit(1);
                }
                out.println("activated again");
            }
            Activation live = activation;
            if (!await(() -> live.isEnabled(numbers) && live.isEnabled(text), ATTACH_NANOS)) {
                out.println("FAILED: no tracer enabled the probes");
                System.exit(1);
            }
            for (int round = 0; round < rounds; round++) {
                long large = tag * 1_000_000 + pass * 1000 + round;
                boolean flag = round % 2 == 0;
                traced.numbers(round, large, flag);
                expected.add("numbers " + round + " " + large + " " + (flag ? 1 : 0));
                String said = TEXTS[round % TEXTS.length];
                traced.text(said, large);
                expected.add(said == null ? "text null " + large : "text [" + said + "] " + large);
            }
        }
        activation.close();
        Files.write(expectedFile, expected, StandardCharsets.UTF_8);
        out.println("fired " + expected.size());
    }

    /** Whether this process maps the file at path. */
    static boolean isMapped(String path) {
        try (Stream<String> maps = Files.lines(Paths.get("/proc/self/maps"))) {
            return maps.anyMatch(line -> line.endsWith(" " + path));
        } catch (IOException unreadable) {
            throw new UncheckedIOException(unreadable);
        }
    }

    static boolean await(BooleanSupplier condition, long nanos) throws InterruptedException {
        long deadline = System.nanoTime() + nanos;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) {
                return false;
            }
            Thread.sleep(10);
        }
        return true;
    }
}
