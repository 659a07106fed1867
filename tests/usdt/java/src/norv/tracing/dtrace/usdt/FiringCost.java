package norv.tracing.dtrace.usdt;

import java.io.PrintStream;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;
import norv.tracing.dtrace.usdt.TracedProgram.Traced;

/**
 * What a probe call costs a Java caller on the USDT host, in nanoseconds per
 * call (median of rounds): disabled, enabled with no tracer (the semaphore
 * raised by this program, as a tracer's kernel would), and, given
 * {@code traced}, while a tracer started by the caller is attached. Each
 * beside the bare {@code fire0} of the same probe, the host's JNI firing
 * without the framework. Prints figures; asserts nothing about speed.
 */
public final class FiringCost {
    private static final int ROUNDS = 7;
    private static volatile long sink;

    private FiringCost() {}

    interface Calls {
        void run(int count);
    }

    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        boolean traced = args.length > 0 && args[0].equals("traced");
        int calls = args.length > 1 ? Integer.parseInt(args[1]) : 2_000_000;
        Traced probes = Tracing.newProvider(Traced.class);
        Method numbers = Traced.class.getMethod("numbers", int.class, long.class, boolean.class);
        Method text = Traced.class.getMethod("text", String.class, long.class);
        Activation activation = Tracing.activate("firing-cost", probes);
        ProbeObject object = ProbeObject.loaded(UsdtFiring.loadedObjects().get(0));
        long[] values = {1, 2, 1};

        Calls isEnabled = count -> {
            long enabled = 0;
            for (int index = 0; index < count; index++) {
                enabled += activation.isEnabled(numbers) ? 1 : 0;
            }
            sink = enabled;
        };
        Calls numbersCall = count -> {
            for (int index = 0; index < count; index++) {
                probes.numbers(index, index * 3L, (index & 1) == 0);
            }
        };
        Calls textCall = count -> {
            for (int index = 0; index < count; index++) {
                probes.text("gr\u00fc\u00dfe", index);
            }
        };
        Calls bareFire = count -> {
            long reached = 0;
            for (int index = 0; index < count; index++) {
                reached += UsdtFiring.fire0(numbers, values, null) ? 1 : 0;
            }
            sink = reached;
        };

        out.println("ns per call, median of " + ROUNDS + " rounds of " + calls + " calls, JDK "
                + Runtime.version().feature());
        report(out, "disabled", isEnabled, numbersCall, textCall, bareFire, calls);
        object.setSemaphore("vetltrace", "numbers", 1);
        object.setSemaphore("vetltrace", "text", 1);
        report(out, "enabled, untraced", isEnabled, numbersCall, textCall, bareFire, calls);
        object.setSemaphore("vetltrace", "numbers", 0);
        object.setSemaphore("vetltrace", "text", 0);

        if (traced) {
            out.println("ready " + ProcessHandle.current().pid() + " " + object.file());
            if (!TracedProgram.await(() -> activation.isEnabled(numbers) && activation.isEnabled(text),
                    600_000_000_000L)) {
                out.println("FAILED: no tracer attached");
                System.exit(1);
            }
            int tracedCalls = Math.max(1, calls / 20);
            report(out, "traced", isEnabled, numbersCall, textCall, bareFire, tracedCalls);
            // Every call of the three firing rows fired: warm-up and rounds.
            out.println("fired " + 3L * (ROUNDS + 1) * tracedCalls);
        }
        activation.close();
    }

    private static void report(PrintStream out, String state, Calls isEnabled, Calls numbers, Calls text,
            Calls bare, int calls) {
        out.printf("%-18s isEnabled %7.1f   numbers(int,long,boolean) %7.1f   text(String,long) %7.1f"
                + "   fire0 alone %7.1f%n", state, median(isEnabled, calls), median(numbers, calls),
                median(text, calls), median(bare, calls));
    }

    private static double median(Calls calls, int count) {
        calls.run(count);
        double[] rounds = new double[ROUNDS];
        for (int round = 0; round < ROUNDS; round++) {
            long start = System.nanoTime();
            calls.run(count);
            rounds[round] = (System.nanoTime() - start) / (double) count;
        }
        Arrays.sort(rounds);
        return rounds[ROUNDS / 2];
    }
}
