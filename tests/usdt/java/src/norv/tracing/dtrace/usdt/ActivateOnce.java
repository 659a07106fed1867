package norv.tracing.dtrace.usdt;

import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;

/**
 * Activates the traced program's provider once, says which object the host
 * loaded for it, and ends: for the attack suites, which start it many times
 * while another process plays with the object directory.
 */
public final class ActivateOnce {
    private ActivateOnce() {}

    public static void main(String[] args) {
        TracedProgram.Traced traced = Tracing.newProvider(TracedProgram.Traced.class);
        try (Activation activation = Tracing.activate("activate-once", traced)) {
            if (!activation.isActive() || UsdtFiring.loadedObjects().isEmpty()) {
                System.out.println("FAILED: the activation is not active on the USDT host: "
                        + UsdtFiring.bindFailure());
                System.exit(1);
            }
            System.out.println("active " + UsdtFiring.loadedObjects().get(0));
        }
    }
}
