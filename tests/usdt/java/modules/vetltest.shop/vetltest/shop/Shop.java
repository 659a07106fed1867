package vetltest.shop;

import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.lang.reflect.Method;
import java.util.function.BooleanSupplier;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.JVM;
import norv.tracing.dtrace.Tracing;

/**
 * A named module's program: its provider interface is in a package the
 * module exports to no one. Prints what the tracer script waits for, and
 * "CHECK FAILED: ..." for a failed check.
 *
 *   Shop trace GO fires 100 probes once a tracer has them enabled and the
 *                 file GO exists (the tracer's handler is attached after
 *                 the semaphore rises: the caller makes GO once it is)
 *   Shop measure  the disabled probe call, in nanoseconds
 */
public final class Shop {
    @ProviderName("vetlshop")
    interface ShopProbes {
        @ProbeName("order-start")
        void orderStart(long order, String customer);
    }

    private static final long WAIT_NANOS = 600_000_000_000L;

    private Shop() {}

    public static void main(String[] args) throws Exception {
        ShopProbes probes = Tracing.newProvider(ShopProbes.class);
        String implementation = probes.toString();
        System.out.println("module " + ShopProbes.class.getModule().getName() + ": " + implementation);
        if (!JVM.isLoaded() || !implementation.contains("(generated class ")) {
            System.out.println("CHECK FAILED: no generated class in the named module: " + implementation + " "
                    + JVM.loadFailure());
            System.exit(1);
        }
        if (args[0].equals("measure")) {
            measure(probes);
            return;
        }
        Method start = ShopProbes.class.getDeclaredMethod("orderStart", long.class, String.class);
        try (Activation activation = Tracing.activate("vetl-shop", probes)) {
            if (!activation.isActive()) {
                System.out.println("CHECK FAILED: not active: " + activation);
                System.exit(1);
            }
            System.out.println("ready " + ProcessHandle.current().pid());
            java.nio.file.Path go = java.nio.file.Paths.get(args[1]);
            if (!await(() -> activation.isEnabled(start) && java.nio.file.Files.exists(go))) {
                System.out.println("CHECK FAILED: no tracer enabled the probe");
                System.exit(1);
            }
            for (long order = 0; order < 100; order++) {
                probes.orderStart(order, "customer-" + order);
            }
            System.out.println("fired 100");
            await(() -> !activation.isEnabled(start));
        }
    }

    // The disabled call, as docs/benchmarks.md measures it: best of rounds of
    // many calls, after a warm-up the JIT compiles.
    private static void measure(ShopProbes probes) {
        long calls = 200_000_000L;
        double best = Double.MAX_VALUE;
        for (int round = 0; round < 7; round++) {
            long started = System.nanoTime();
            for (long call = 0; call < calls; call++) {
                probes.orderStart(call, null);
            }
            best = Math.min(best, (System.nanoTime() - started) / (double) calls);
        }
        System.out.printf("disabled probe call from a named module: %.2f ns%n", best);
    }

    private static boolean await(BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + WAIT_NANOS;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) {
                return false;
            }
            Thread.sleep(10);
        }
        return true;
    }
}
