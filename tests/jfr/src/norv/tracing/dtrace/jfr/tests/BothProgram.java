package norv.tracing.dtrace.jfr.tests;

import com.norv.tracing.dtrace.ProviderName;
import java.io.IOException;
import java.io.PrintStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.BooleanSupplier;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;
import norv.tracing.dtrace.usdt.ProbeObject;
import norv.tracing.dtrace.usdt.UsdtFiring;

/**
 * Fires probes that a JFR recording and bpftrace both enable: on the USDT
 * host, in a JVM whose command line started a recording that asks for the
 * provider. It waits for bpftrace to raise both semaphores (the probes read
 * enabled before that, for JFR's sake) and for the script's go file, fires,
 * writes what bpftrace must
 * print and what the recording must hold, and waits for bpftrace to detach.
 * Run as
 *
 * <pre>
 *   BothProgram &lt;bpftrace's expected output&gt; &lt;the recording's expected events&gt; &lt;rounds&gt;
 *               &lt;go-file&gt;
 * </pre>
 */
public final class BothProgram {
    @ProviderName("both")
    interface Both {
        void numbers(int small, long large, boolean flag);

        void text(String text, long sequence);
    }

    private static final String[] TEXTS = {"plain", "gr\u00fc\u00dfe \u2603", "", null, "tab\tin"};
    private static final long ATTACH_NANOS = 600_000_000_000L;
    private static final long DETACH_NANOS = 60_000_000_000L;

    private BothProgram() {}

    public static void main(String[] arguments) throws Exception {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        int rounds = Integer.parseInt(arguments[2]);
        Both both = Tracing.newProvider(Both.class);
        try (Activation activation = Tracing.activate("both-program", both)) {
            if (UsdtFiring.loadedObjects().isEmpty() || !activation.backends().toString().equals("[HOST, JFR]")) {
                out.println("CHECK FAILED: not on the USDT host and JFR: " + activation.backends() + ", "
                        + UsdtFiring.bindFailure());
                System.exit(1);
            }
            ProbeObject object = ProbeObject.loaded(UsdtFiring.loadedObjects().get(0));
            BooleanSupplier attached = () -> semaphore(object, "numbers") != 0 && semaphore(object, "text") != 0;
            if (!activation.probe(both, "numbers").isEnabled()) {
                out.println("CHECK FAILED: the recording does not enable the probes");
                System.exit(1);
            }
            out.println("ready " + ProcessHandle.current().pid());
            if (!await(attached, ATTACH_NANOS)) {
                out.println("CHECK FAILED: bpftrace did not raise the semaphores");
                System.exit(1);
            }
            out.println("attached");
            // bpftrace attaches its programs a moment after the semaphores
            // rise; the script says go once they are.
            Path go = Paths.get(arguments[3]);
            if (!await(() -> Files.exists(go), ATTACH_NANOS)) {
                out.println("CHECK FAILED: the script never said go");
                System.exit(1);
            }
            List<String> printed = new ArrayList<>();
            List<String> recorded = new ArrayList<>();
            for (int round = 0; round < rounds; round++) {
                int small = round * 7919 - 3_000_000;
                long large = round * -1_000_000_007L;
                boolean flag = round % 3 == 0;
                both.numbers(small, large, flag);
                printed.add("numbers " + small + " " + large + " " + (flag ? 1 : 0));
                recorded.add(Rendering.event("both.numbers", List.of("small", "large", "flag"),
                        List.of(small, large, flag)));
                String text = TEXTS[round % TEXTS.length];
                both.text(text, round);
                printed.add(text == null ? "text null " + round : "text [" + text + "] " + round);
                recorded.add(Rendering.event("both.text", List.of("text", "sequence"),
                        Arrays.asList(text, (long) round)));
            }
            Files.write(Paths.get(arguments[0]), printed, StandardCharsets.UTF_8);
            Files.write(Paths.get(arguments[1]), recorded, StandardCharsets.UTF_8);
            out.println("fired " + 2 * rounds);
            if (!await(() -> !attached.getAsBoolean(), DETACH_NANOS)) {
                out.println("CHECK FAILED: the semaphores stayed raised after bpftrace was told to stop");
                System.exit(1);
            }
            out.println("detached");
        }
    }

    private static int semaphore(ProbeObject object, String probe) {
        try {
            return object.semaphore("both", probe);
        } catch (IOException unreadable) {
            throw new UncheckedIOException(unreadable);
        }
    }

    private static boolean await(BooleanSupplier condition, long nanos) throws InterruptedException {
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
