package norv.tracing.dtrace.usdt;

import java.io.PrintStream;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.Map;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.DTraceProbe;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.Tracing;

/**
 * A program whose object directory has no room when it starts, for a script
 * that frees some while it runs: what it can trace, and where its objects
 * come from, before and after.
 *
 * <pre>
 *   RecoveryProgram &lt;control-folder&gt;
 *       prints "pid <its pid>", "supported true|false" and "bound true|false"
 *       (whether the host's firing is bound, asked while the host says what
 *       it said) and, when supported, activates a provider and prints
 *       "first <object path>"; prints "waiting" and waits for the file
 *       "freed" in the control folder; then asks whether it can trace again,
 *       a while if need be, prints "supported ..." once more, activates
 *       another provider and prints "second <object path>", then, with that
 *       provider's semaphore raised, "bound ..." and "fired true|false"
 *       (whether firing its probe reached a site)
 * </pre>
 */
public final class RecoveryProgram {
    private static final long WAIT_NANOS = 60_000_000_000L;

    /** The probe methods of the providers. */
    public interface Recovered {
        void recovered(long value);
    }

    private RecoveryProgram() {}

    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        Path control = Paths.get(args[0]);
        Method probe = Recovered.class.getMethod("recovered", long.class);
        out.println("pid " + ProcessHandle.current().pid());
        boolean supported = Tracing.isSupported();
        out.println("supported " + supported);
        out.println("bound " + UsdtFiring.isBound());
        if (supported) {
            out.println("first " + activated(provider("vetl-recovery-first", probe)));
        }
        out.println("waiting");
        if (!TracedProgram.await(() -> Files.exists(control.resolve("freed")), WAIT_NANOS)) {
            out.println("FAILED: the script did not free the directory");
            System.exit(1);
        }
        // Asked again after a no, though not at every call.
        supported = TracedProgram.await(Tracing::isSupported, WAIT_NANOS);
        out.println("supported " + supported);
        if (supported) {
            String second = activated(provider("vetl-recovery-second", probe));
            out.println("second " + second);
            // A first no of the firing's binding does not last either: once
            // the host can trace, the activation's probe fires.
            out.println("bound " + TracedProgram.await(UsdtFiring::isBound, WAIT_NANOS));
            if (second.startsWith("/")) {
                ProbeObject.loaded(second).setSemaphore("vetl-recovery-second", "recovered", 1);
                out.println("fired " + new UsdtFiring().fire(probe, new Object[] {42L}));
            }
        }
    }

    private static DTraceProvider provider(String name, Method probe) {
        return new DTraceProvider(name, new DTraceProbe[] {new DTraceProbe(probe, "", "recovered")}, Map.of());
    }

    // The activation stays live to the end: its object's path.
    private static String activated(DTraceProvider provider) {
        Activation activation = Tracing.activate("recovery", provider);
        List<String> objects = UsdtFiring.loadedObjects();
        if (!activation.isActive()) {
            return "inactive: " + activation.inactiveReason();
        }
        return objects.isEmpty() ? "listed by no bound firing: " + UsdtFiring.bindFailure()
                : objects.get(objects.size() - 1);
    }
}
