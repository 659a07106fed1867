package norv.tracing.dtrace.usdt;

import java.io.PrintStream;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.DTraceProbe;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.Tracing;

/**
 * A program that can trace when it starts and then loses all room for
 * objects, for a script that fills its object directory and limits its file
 * size while it runs: activations of new providers must then be inactive,
 * never throw, and say why, and the program goes on.
 *
 * <pre>
 *   NoRoomProgram &lt;control-folder&gt; &lt;activations without room&gt;
 *       prints "pid <its pid>", "supported true|false", activates a provider and
 *       prints "first <activation>"; prints "waiting" and waits for the file
 *       "full"; activates that many new providers, printing "no room <activation>"
 *       for each; prints "waiting again" and waits for "freed"; activates one
 *       more and prints "after <activation>"
 * </pre>
 */
public final class NoRoomProgram {
    private static final long WAIT_NANOS = 60_000_000_000L;

    /** The probe methods of the providers. */
    public interface Roomless {
        void roomless(long value);
    }

    // Every activation stays live to the end, so that each new provider
    // needs an object of its own.
    private static final List<Activation> ACTIVATIONS = new ArrayList<>();

    private NoRoomProgram() {}

    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        Path control = Paths.get(args[0]);
        int withoutRoom = Integer.parseInt(args[1]);
        Method probe = Roomless.class.getMethod("roomless", long.class);
        out.println("pid " + ProcessHandle.current().pid());
        out.println("supported " + Tracing.isSupported());
        out.println("first " + activated(provider("vetl-noroom-first", probe)));
        await(out, control.resolve("full"), "waiting");
        for (int index = 0; index < withoutRoom; index++) {
            out.println("no room " + activated(provider("vetl-noroom-" + index, probe)));
        }
        await(out, control.resolve("freed"), "waiting again");
        out.println("after " + activated(provider("vetl-noroom-after", probe)));
    }

    private static void await(PrintStream out, Path file, String saying) throws InterruptedException {
        out.println(saying);
        if (!TracedProgram.await(() -> Files.exists(file), WAIT_NANOS)) {
            out.println("FAILED: no " + file.getFileName() + " from the script");
            System.exit(1);
        }
    }

    private static Activation activated(DTraceProvider provider) {
        Activation activation = Tracing.activate("no-room", provider);
        ACTIVATIONS.add(activation);
        return activation;
    }

    private static DTraceProvider provider(String name, Method probe) {
        return new DTraceProvider(name, new DTraceProbe[] {new DTraceProbe(probe, "", "roomless")}, Map.of());
    }
}
