package vetltest.app;

import java.util.List;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;
import norv.tracing.dtrace.usdt.UsdtFiring;

/**
 * An application as most are written: its provider and its activation in
 * static fields, activated at start and never closed. Only its class loader
 * (through this class) keeps them, so they become unreachable with the
 * loader alone, and are withdrawn only if nothing outside holds the loader.
 */
public final class Unclosed {
    private static App.Generation probes;
    private static Activation activation;

    private Unclosed() {}

    /** Activates the provider of the generation, for good. */
    public static String start(long generation) {
        probes = Tracing.newProvider(App.Generation.class);
        activation = Tracing.activate("vetl-unclosed-" + generation, probes);
        probes.tick(generation, 0);
        return activation + " " + probes + " objects " + UsdtFiring.loadedObjects();
    }

    /** Whether a backend (the host, JFR) holds the activation. */
    public static boolean isHeld() {
        return !activation.backends().isEmpty();
    }

    /** Whether the host holds it. */
    public static boolean isActive() {
        return activation.isActive();
    }

    /** The host's objects as this copy of the framework sees them. */
    public static List<String> hostObjects() {
        return UsdtFiring.loadedObjects();
    }
}
