package norv.tracing.dtrace.demo;

import com.norv.tracing.dtrace.ArgsAttributes;
import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.NameAttributes;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderAttributes;
import com.norv.tracing.dtrace.ProviderName;
import com.norv.tracing.dtrace.StabilityLevel;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.Arrays;
import java.util.function.Supplier;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.ClassDefiner;
import norv.tracing.dtrace.JVM;
import norv.tracing.dtrace.Tracing;
import norv.tracing.dtrace.host.ReferenceHost;

/**
 * The tracing life cycle end to end on the reference host: declare providers,
 * activate them, watch a probe being enabled, close, define a class from
 * bytes, and check the host's allocator balance. Every step checks what it
 * shows; the exit status is 1 when any check failed.
 */
public final class Demo {
    /** A shop's probes; the attributes the host registers are declared here. */
    @ProviderName("shop")
    @ProviderAttributes(name = StabilityLevel.EVOLVING, data = StabilityLevel.EVOLVING,
            dependency = DependencyClass.COMMON)
    @NameAttributes(name = StabilityLevel.EVOLVING, data = StabilityLevel.EVOLVING,
            dependency = DependencyClass.COMMON)
    @ArgsAttributes(name = StabilityLevel.EVOLVING, data = StabilityLevel.UNSTABLE,
            dependency = DependencyClass.PLATFORM)
    public interface ShopProbes {
        @FunctionName("checkout")
        @ProbeName("order-start")
        void orderStart(long orderId, String customer);

        @FunctionName("checkout")
        @ProbeName("order-done")
        void orderDone(long orderId, int items);

        @ProbeName("cache-miss")
        void cacheMiss(String key);
    }

    /** A provider with every attribute group left at its default. */
    public interface Payments {
        void charged(long cents);
    }

    private static final String MODULE = "demo-shop";
    private static final String PAYLOAD_CLASS = "norv.tracing.dtrace.demo.payload.Greeting";
    private static final String PAYLOAD_RESOURCE = "/norv/tracing/dtrace/demo/payload/Greeting.bytes";

    private static int failures;

    private Demo() {}

    public static void main(String[] args) throws Exception {
        step("1. Can this process trace?");
        System.out.println("library loaded: " + JVM.isLoaded() + ", host can trace: " + Tracing.isSupported());
        check(JVM.isLoaded(), "the library is loaded" + (JVM.isLoaded() ? "" : ": " + JVM.loadFailure()));
        check(Tracing.isSupported(), "the reference host supports tracing");

        step("2. Declare two providers and activate them under module " + MODULE);
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        Payments payments = Tracing.newProvider(Payments.class);
        Activation activation = Tracing.activate(MODULE, shop, payments);
        System.out.println(activation.getProviders() + " -> handle " + activation.getHandle()
                + (activation.isActive() ? ", active" : ", NOT active"));
        check(activation.isActive(), "the activation is active");
        System.out.println("the reference host registered:");
        System.out.print(indent(ReferenceHost.registryTable()));
        check(ReferenceHost.activationCount() == 1, "the host holds one activation");

        step("3. Enable a probe in the host; the Java side sees it");
        Method orderStart = ShopProbes.class.getMethod("orderStart", long.class, String.class);
        Method orderDone = ShopProbes.class.getMethod("orderDone", long.class, int.class);
        boolean before = activation.isEnabled(orderStart);
        System.out.println("shop:" + MODULE + ":checkout:order-start enabled: " + before);
        long probes = ReferenceHost.setProbeEnabled(orderStart, true);
        System.out.println("host enables it (" + probes + " live probe)");
        boolean after = activation.isEnabled(orderStart);
        System.out.println("shop:" + MODULE + ":checkout:order-start enabled: " + after
                + "; order-done still: " + activation.isEnabled(orderDone));
        check(!before && probes == 1 && after, "order-start goes from disabled to enabled");
        check(!activation.isEnabled(orderDone), "order-done stays disabled");
        // Probe calls cost Java nothing: the host traces them once enabled.
        shop.orderStart(42, "ada");
        shop.orderDone(42, 3);
        payments.charged(1999);

        step("4. Close the activation");
        activation.close();
        activation.close();
        System.out.println("closed twice: active " + activation.isActive() + ", order-start enabled "
                + activation.isEnabled(orderStart) + ", host activations " + ReferenceHost.activationCount());
        String table = ReferenceHost.registryTable();
        System.out.println("the host registry is now " + (table.isEmpty() ? "empty" : "\n" + indent(table)));
        check(!activation.isActive() && !activation.isEnabled(orderStart), "the closed activation reports disabled");
        check(ReferenceHost.activationCount() == 0 && table.isEmpty(), "the host registry is empty");

        ReferenceHost.setSupported((byte) 0);
        try (Activation refused = Tracing.activate(MODULE, shop)) {
            System.out.println("with the host unable to trace, activation is "
                    + (refused.isActive() ? "active" : "inactive") + " and order-start enabled "
                    + refused.isEnabled(orderStart));
            check(!refused.isActive() && !refused.isEnabled(orderStart),
                    "unsupported tracing yields an inactive activation");
        } finally {
            ReferenceHost.setSupported((byte) 1);
        }

        step("5. Define a class from a slice of bytes in a fresh class loader");
        defineFromBytes();

        step("6. The host's allocator balance");
        long live = ReferenceHost.liveBlocks(null);
        System.out.println("live blocks: " + live + ", live bytes: " + ReferenceHost.liveBytes(null)
                + ", bad releases: " + ReferenceHost.badReleases());
        System.out.print(indent(ReferenceHost.leakReport()));
        check(live == 1, "only the library's host record stays live");
        check(ReferenceHost.badReleases() == 0, "no block was released twice or unknown");

        System.out.println();
        System.out.println(
                failures == 0 ? "demo finished: every check passed" : "demo FAILED: " + failures + " check(s)");
        System.exit(failures == 0 ? 0 : 1);
    }

    private static void defineFromBytes() throws Exception {
        byte[] classFile = readResource(PAYLOAD_RESOURCE);
        // Bury the class file in the middle of a larger array to show that
        // only the slice is read.
        int offset = 100;
        byte[] buffer = new byte[offset + classFile.length + 50];
        Arrays.fill(buffer, (byte) 0x5a);
        System.arraycopy(classFile, 0, buffer, offset, classFile.length);
        System.out.println("class file of " + classFile.length + " bytes at offset " + offset + " of a "
                + buffer.length + "-byte array");

        boolean visible = isVisible(Demo.class.getClassLoader());
        System.out.println(PAYLOAD_CLASS + " visible to the demo's own loader: " + visible);
        check(!visible, "the payload is no class of the demo's class path");

        try (URLClassLoader fresh = new URLClassLoader("fresh", new URL[0], Demo.class.getClassLoader())) {
            Class<?> defined = ClassDefiner.defineClass(fresh, PAYLOAD_CLASS, buffer, offset, classFile.length);
            check(defined != null, "defineClass0 returned a class");
            if (defined == null) {
                return;
            }
            System.out.println("defined " + defined.getName() + " in '" + defined.getClassLoader().getName() + "'");
            Supplier<?> greeting = (Supplier<?>) defined.getDeclaredConstructor().newInstance();
            Object said = greeting.get();
            System.out.println("it says: " + said);
            check(defined.getClassLoader() == fresh && said.toString().contains("'fresh'"),
                    "the class lives in the fresh loader and runs");
        }
    }

    private static boolean isVisible(ClassLoader loader) {
        try {
            Class.forName(PAYLOAD_CLASS, false, loader);
            return true;
        } catch (ClassNotFoundException expected) {
            return false;
        }
    }

    private static byte[] readResource(String name) throws IOException {
        try (InputStream in = Demo.class.getResourceAsStream(name)) {
            if (in == null) {
                throw new IOException("resource " + name + " is missing from the class path");
            }
            return in.readAllBytes();
        }
    }

    private static void step(String title) {
        System.out.println();
        System.out.println("== " + title);
    }

    private static void check(boolean holds, String what) {
        if (!holds) {
            failures++;
            System.out.println("CHECK FAILED: " + what);
        }
    }

    private static String indent(String text) {
        return text.isEmpty() ? "" : "    " + text.replace("\n", "\n    ").stripTrailing() + "\n";
    }
}
