package shop;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;

/**
 * A service with two versions of one provider, each activated on its own, as
 * two deployments of an application in one JVM may: two objects of the name
 * "shop".
 *
 *   ListedShop GO STOP ROUNDS  prints "ready PID", waits for the file GO
 *       (made once a tracer's handlers are attached), fires every probe of
 *       both ROUNDS times, prints "fired ROUNDS", and waits for the file STOP
 */
public final class ListedShop {
    private static final long WAIT_MILLIS = 600_000;

    private ListedShop() {}

    public static void main(String[] args) throws Exception {
        Path go = Paths.get(args[0]);
        Path stop = Paths.get(args[1]);
        int rounds = Integer.parseInt(args[2]);
        Orders orders = Tracing.newProvider(Orders.class);
        OrdersV2 next = Tracing.newProvider(OrdersV2.class);
        try (Activation first = Tracing.activate("shop", orders);
                Activation second = Tracing.activate("shop-next", next)) {
            if (!first.isActive() || !second.isActive()) {
                System.out.println("CHECK FAILED: the activations are not active");
                System.exit(1);
            }
            System.out.println("ready " + ProcessHandle.current().pid());
            awaitFile(go);
            for (int round = 1; round <= rounds; round++) {
                orders.orderStart(round, "customer " + round);
                orders.orderDone(round, round * 1.5, true);
                next.orderStart(round, "customer " + round, round % 7);
                next.refund(round, 'r');
            }
            System.out.println("fired " + rounds);
            awaitFile(stop);
        }
    }

    private static void awaitFile(Path file) throws InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MILLIS;
        while (!Files.exists(file)) {
            if (System.currentTimeMillis() > deadline) {
                System.out.println("CHECK FAILED: no " + file);
                System.exit(1);
            }
            Thread.sleep(20);
        }
    }
}
