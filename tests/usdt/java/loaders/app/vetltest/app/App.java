package vetltest.app;

import com.norv.tracing.dtrace.ProviderName;
import java.lang.reflect.Method;
import java.util.List;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;
import norv.tracing.dtrace.usdt.UsdtFiring;

/**
 * An application as an application server deploys it: its classes and its
 * own copy of the framework in a class loader of their own. LoaderGenerations
 * drives it by reflection, one instance per loader.
 */
public final class App {
    /** The provider every deployment activates. */
    @ProviderName("vetlgen")
    public interface Generation {
        void tick(long generation, long call);
    }

    private final long generation;
    private final Generation probes = Tracing.newProvider(Generation.class);
    private final Activation activation;
    private final Method tick;

    public App(long generation) throws NoSuchMethodException {
        this.generation = generation;
        tick = Generation.class.getMethod("tick", long.class, long.class);
        activation = Tracing.activate("vetl-generation-" + generation, probes);
    }

    /** What the deployment sees: its activation, its provider, and the host's objects. */
    public String describe() {
        return activation + " " + probes + " objects " + UsdtFiring.loadedObjects() + " firing "
                + (UsdtFiring.isBound() ? "bound" : "unbound: " + UsdtFiring.bindFailure());
    }

    /** The host's objects as this deployment's copy of the framework sees them. */
    public static List<String> hostObjects() {
        return UsdtFiring.loadedObjects();
    }

    public boolean isEnabled() {
        return activation.isEnabled(tick);
    }

    public void fire(int calls) {
        for (int call = 0; call < calls; call++) {
            probes.tick(generation, call);
        }
    }

    public void close() {
        activation.close();
    }
}
