package app;

import com.example.ShopProbes;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;

/**
 * The program the recipes of docs/tracing.md trace: it activates the shop's
 * provider and takes orders, every other one without a customer, until it
 * is stopped (or ten minutes have passed, so that no run leaves it behind).
 */
public final class Main {
    private static final long RUN_NANOS = 600_000_000_000L;

    private Main() {}

    public static void main(String[] args) throws InterruptedException {
        ShopProbes probes = Tracing.newProvider(ShopProbes.class);
        Activation activation = Tracing.activate("my-module", probes);
        long deadline = System.nanoTime() + RUN_NANOS;
        for (long order = 1; System.nanoTime() < deadline; order++) {
            checkout(probes, order);
            // About a thousand orders a second: the JIT compiles the caller
            // within a second, and a recording stays small.
            Thread.sleep(1);
        }
        activation.close();
    }

    static void checkout(ShopProbes probes, long order) {
        probes.orderStart(order, order % 2 == 0 ? "Zo\u00eb" : null);
    }
}
