package norv.tracing.dtrace.usdt;

import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;

/**
 * A program for a tracer to attach to, with a probe of twelve arguments of
 * every kind, past the argument registers of both architectures, fired from
 * one Java method of its own, callerOfTheProbe, whose frame a stack walk
 * from the probe must reach.
 *
 * <pre>
 *   WideProgram &lt;stop-file&gt;
 *       prints "expected" and the twelve values as a tracer prints them
 *       (integers as signed 64 bits, strings as text, null as 0), then
 *       "ready", and fires the probe without pause until the stop file exists
 * </pre>
 */
public final class WideProgram {
    @ProviderName("vetlwide")
    public interface Wide {
        @ProbeName("wide")
        void wide(int a, long b, boolean c, char d, String e, Object f, byte g, short h, float i, double j, String k,
                long l);
    }

    private static final long RUN_NANOS = 600_000_000_000L;

    private WideProgram() {}

    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        Wide wide = Tracing.newProvider(Wide.class);
        Activation activation = Tracing.activate("wide-program", wide);
        if (!activation.isActive() || UsdtFiring.loadedObjects().isEmpty()) {
            out.println("FAILED: the activation is not active on the USDT host: " + UsdtFiring.bindFailure());
            System.exit(1);
        }
        out.println("expected -7 " + Long.MIN_VALUE + " 1 233 gr\u00fc\u00dfe [1, 2] -8 -300 "
                + Integer.toUnsignedLong(Float.floatToRawIntBits(1.5f)) + " " + Double.doubleToRawLongBits(-2.25)
                + " 0 " + (1L << 40));
        String path = UsdtFiring.loadedObjects().get(0);
        out.println("semaphore before " + ProbeObject.loaded(path).semaphore("vetlwide", "wide"));
        out.println("ready " + ProcessHandle.current().pid() + " " + path);
        Path stop = Paths.get(args[0]);
        long deadline = System.nanoTime() + RUN_NANOS;
        // Fast enough for the JIT to compile the caller, which a stack walk then names.
        for (long round = 0; System.nanoTime() < deadline; round++) {
            callerOfTheProbe(wide);
            if (round % 1000 == 0 && Files.exists(stop)) {
                break;
            }
        }
        activation.close();
    }

    static void callerOfTheProbe(Wide wide) {
        wide.wide(-7, Long.MIN_VALUE, true, '\u00e9', "gr\u00fc\u00dfe", List.of(1, 2), (byte) -8, (short) -300, 1.5f,
                -2.25, null, 1L << 40);
    }
}
