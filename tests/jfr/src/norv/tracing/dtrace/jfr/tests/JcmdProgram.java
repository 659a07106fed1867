package norv.tracing.dtrace.jfr.tests;

import com.norv.tracing.dtrace.ProviderName;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import jdk.jfr.FlightRecorder;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Probe;
import norv.tracing.dtrace.Tracing;

/**
 * A running program whose recordings jcmd starts and stops from outside. It
 * activates one provider, says whether that started JFR's recorder, and then, for each step the driving script gives it
 * (a file named after the step's number appearing in the control folder,
 * once the script's jcmd command has returned), prints whether each of its
 * two probes reads enabled and fires a batch of calls of each, every call with
 * a sequence number of its own. The calls fired while their probe read
 * enabled are written, as the recording must hold them, to
 * {@code <step>.expected} in the control folder. Run as
 *
 * <pre>
 *   JcmdProgram &lt;control folder&gt; &lt;steps&gt;
 * </pre>
 */
public final class JcmdProgram {
    /** The provider jcmd's recordings ask for. */
    @ProviderName("jcmdprobes")
    interface Ticks {
        void tick(long sequence, String label);

        void tock(long sequence, String label);
    }

    private static final int BATCH = 25;
    private static final long STEP_NANOS = 300_000_000_000L;

    private JcmdProgram() {}

    public static void main(String[] arguments) throws Exception {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        Path control = Paths.get(arguments[0]);
        int steps = Integer.parseInt(arguments[1]);
        Ticks ticks = Tracing.newProvider(Ticks.class);
        try (Activation activation = Tracing.activate("jcmd-program", ticks)) {
            Probe tick = activation.probe(ticks, "tick");
            Probe tock = activation.probe(ticks, "tock");
            // Registering with JFR must not start the recorder, which would
            // cost every program threads and buffers.
            out.println("ready " + ProcessHandle.current().pid() + " " + activation.backends() + " recorder started "
                    + FlightRecorder.isInitialized());
            for (int step = 0; step <= steps; step++) {
                if (step > 0 && !awaitFile(control.resolve(Integer.toString(step)))) {
                    out.println("CHECK FAILED: no step " + step + " within the time limit");
                    System.exit(1);
                }
                boolean enabled = tick.isEnabled();
                boolean tockEnabled = tock.isEnabled();
                List<String> expected = new ArrayList<>();
                for (int call = 0; call < BATCH; call++) {
                    long sequence = step * 1000L + call;
                    String label = "step " + step;
                    ticks.tick(sequence, label);
                    if (enabled) {
                        expected.add(Rendering.event("jcmdprobes.tick", List.of("sequence", "label"),
                                List.of(sequence, label)));
                    }
                    ticks.tock(sequence, label);
                    if (tockEnabled) {
                        expected.add(Rendering.event("jcmdprobes.tock", List.of("sequence", "label"),
                                List.of(sequence, label)));
                    }
                }
                if (enabled || tockEnabled) {
                    Files.write(control.resolve(step + ".expected"), expected, StandardCharsets.UTF_8);
                }
                out.println("step " + step + " enabled " + enabled + " tock " + tockEnabled + " fired " + BATCH);
            }
        }
        out.println("closed");
    }

    private static boolean awaitFile(Path file) throws InterruptedException {
        long deadline = System.nanoTime() + STEP_NANOS;
        while (!Files.exists(file)) {
            if (System.nanoTime() > deadline) {
                return false;
            }
            Thread.sleep(10);
        }
        return true;
    }
}
