package norv.tracing.dtrace.demo;

import java.io.IOException;
import java.io.PrintStream;
import java.io.UncheckedIOException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.stream.Stream;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;
import norv.tracing.dtrace.demo.Demo.ShopProbes;
import norv.tracing.dtrace.usdt.UsdtFiring;

/**
 * The demo's shop on the USDT host, for a real tracer to watch: it activates
 * the shop's probes, which become USDT probes of a generated object, prints
 * where they are, and fires them as a shop would.
 *
 * <p>Driven by scripts/demo.sh through files in a control folder: it fires
 * once a tracer has enabled all of the shop's probes or the file {@code go}
 * exists, and closes the activation once {@code done} exists. Exits 1 when a
 * check fails.
 */
public final class TracedDemo {
    private static final long WAIT_NANOS = 120_000_000_000L;

    private TracedDemo() {}

    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        Path control = Paths.get(args[0]);
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        Method[] probes = ShopProbes.class.getMethods();
        Activation activation = Tracing.activate("demo-shop", shop);
        List<String> objects = UsdtFiring.loadedObjects();
        if (!activation.isActive() || objects.size() != 1) {
            out.println("CHECK FAILED: the shop is not active on the USDT host"
                    + (UsdtFiring.isBound() ? "" : ": " + UsdtFiring.bindFailure()));
            System.exit(1);
        }
        out.println("the shop's probes are USDT probes of " + objects.get(0));
        out.println("ready " + ProcessHandle.current().pid());

        // The script says go: at once without a tracer, else once the
        // tracer's programs are attached, which is a moment after the
        // semaphores rise.
        BooleanSupplier allTraced = () -> Stream.of(probes).allMatch(activation::isEnabled);
        if (!await(() -> Files.exists(control.resolve("go")))) {
            out.println("CHECK FAILED: the script did not start the shop");
            System.exit(1);
        }
        out.println(allTraced.getAsBoolean() ? "a tracer enabled the shop's probes; the shop fires:"
                : "no tracer; the shop fires unseen:");
        String[][] orders = {{"1001", "Zo\u00eb"}, {"1002", "\u5f20\u4f1f"}, {"1003", null}};
        for (int index = 0; index < orders.length; index++) {
            long id = Long.parseLong(orders[index][0]);
            shop.orderStart(id, orders[index][1]);
            shop.orderDone(id, index + 1);
            out.println("  order " + id + " for " + orders[index][1] + ", " + (index + 1) + " items");
        }
        shop.cacheMiss("sku-42");
        out.println("  cache miss sku-42");
        out.println("fired");

        if (!await(() -> Files.exists(control.resolve("done")))) {
            out.println("CHECK FAILED: the script did not finish");
            System.exit(1);
        }
        activation.close();
        boolean withdrawn = !UsdtFiring.loadedObjects().contains(objects.get(0));
        // The host unloads the object once the view of its semaphores that
        // Java read them through is collected; the file stays for the next
        // program that activates the shop.
        boolean unloaded = withdrawn && await(() -> {
            System.gc();
            return !isMapped(objects.get(0));
        });
        out.println("closed: the probes are withdrawn; the object is "
                + (unloaded ? "unloaded once its view was collected, its file kept for the next run" : "STILL MAPPED"));
        if (!unloaded) {
            out.println("CHECK FAILED: the object outlived its activation");
            System.exit(1);
        }
    }

    private static boolean isMapped(String path) {
        try (Stream<String> maps = Files.lines(Paths.get("/proc/self/maps"))) {
            return maps.anyMatch(line -> line.endsWith(" " + path));
        } catch (IOException unreadable) {
            throw new UncheckedIOException(unreadable);
        }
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
