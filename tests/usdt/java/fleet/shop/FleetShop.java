package shop;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;

/**
 * A service of a pod, firing in rounds so that one JVM serves several
 * tracers in turn.
 *
 *   FleetShop FOLDER ROUNDS  activates the provider shop (Orders), prints
 *       "ready PID", then for each round n = 1, 2, ... waits for FOLDER/go-n
 *       (made once a tracer is attached), fires order-start and order-done
 *       ROUNDS times each and prints "fired n ROUNDS"; it ends once
 *       FOLDER/stop is there
 */
public final class FleetShop {
    private static final long WAIT_MILLIS = 600_000;

    private FleetShop() {}

    public static void main(String[] args) throws Exception {
        Path folder = Paths.get(args[0]);
        int rounds = Integer.parseInt(args[1]);
        Orders orders = Tracing.newProvider(Orders.class);
        try (Activation activation = Tracing.activate("shop", orders)) {
            if (!activation.isActive()) {
                System.out.println("CHECK FAILED: the activation is not active: " + activation);
                System.exit(1);
            }
            System.out.println("ready " + ProcessHandle.current().pid());
            for (int round = 1; awaitRound(folder, round); round++) {
                for (int order = 1; order <= rounds; order++) {
                    orders.orderStart(order, "customer " + order);
                    orders.orderDone(order, order * 1.5, true);
                }
                System.out.println("fired " + round + " " + rounds);
            }
        }
    }

    /** Whether round n is to be fired (false once stopped). */
    private static boolean awaitRound(Path folder, int round) throws InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MILLIS;
        Path go = folder.resolve("go-" + round);
        Path stop = folder.resolve("stop");
        while (true) {
            if (Files.exists(go)) {
                return true;
            }
            if (Files.exists(stop)) {
                return false;
            }
            if (System.currentTimeMillis() > deadline) {
                System.out.println("CHECK FAILED: neither " + go + " nor " + stop);
                System.exit(1);
            }
            Thread.sleep(20);
        }
    }
}
