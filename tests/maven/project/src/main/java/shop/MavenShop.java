package shop;

import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.nio.file.Files;
import java.nio.file.Path;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;

/** Activates and calls its probes; prints "CHECK FAILED: ..." where the jar does not serve them. */
public final class MavenShop {
    @ProviderName("maven_probes")
    public interface ShopProbes {
        @ProbeName("order-start")
        void orderStart(long order, String customer);
    }

    private MavenShop() {}

    public static void main(String[] args) throws Exception {
        ShopProbes probes = Tracing.newProvider(ShopProbes.class);
        try (Activation activation = Tracing.activate("maven-shop", probes)) {
            boolean published = Files.readAllLines(Path.of("/proc/self/maps")).stream()
                    .anyMatch(line -> line.matches(".*/maven_probes-[0-9a-f]{16}\\.so"));
            if (!activation.isActive() || !probes.toString().contains("(generated class ") || !published) {
                System.out.println("CHECK FAILED: " + activation + " " + probes + " published " + published);
                System.exit(1);
            }
            for (long order = 0; order < 10; order++) {
                probes.orderStart(order, "customer");
            }
            System.out.println("maven shop: " + activation + ", its object mapped");
        }
    }
}
