package norv.tracing.dtrace;

import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import norv.tracing.dtrace.usdt.Objects;

/** Providers for the suites of the USDT host. */
final class UsdtProbes {
    static final Method ORDER_START = method(Shop.class, "orderStart");
    static final Method CACHE_MISS = method(Shop.class, "cacheMiss");

    private UsdtProbes() {}

    /**
     * Whether a disposed activation's object is unloaded once the views of
     * its semaphores are collected: the host keeps it mapped while Java may
     * still read one. Its file stays, for other processes and later
     * activations.
     */
    static boolean unloadedOnceCollected(String path) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + 30_000_000_000L;
        while (isMapped(path) && System.nanoTime() < deadline) {
            System.gc();
            Thread.sleep(20);
        }
        return !isMapped(path);
    }

    /**
     * Waits until this process maps nothing from the object directory: an
     * object stays loaded while its semaphores' views are reachable, and a
     * later activation of its provider would share it, semaphores as a test
     * left them. False when something is still mapped after 30 s.
     */
    static boolean nothingMappedOnceCollected() throws IOException, InterruptedException {
        String directory = objectDirectory() + "/";
        long deadline = System.nanoTime() + 30_000_000_000L;
        for (;;) {
            boolean mapped;
            try (Stream<String> maps = Files.lines(Paths.get("/proc/self/maps"))) {
                mapped = maps.anyMatch(line -> line.contains(" " + directory));
            }
            if (!mapped) {
                return true;
            }
            if (System.nanoTime() > deadline) {
                return false;
            }
            System.gc();
            Thread.sleep(20);
        }
    }

    /** The object directory of this run: the property, else $XDG_CACHE_HOME/vetl/usdt. */
    static Path objectDirectory() {
        String configured = System.getProperty(Objects.DIRECTORY_PROPERTY);
        return configured != null ? Paths.get(configured) : Paths.get(System.getenv("XDG_CACHE_HOME"), "vetl", "usdt");
    }

    /** Whether this process maps the file at path. */
    static boolean isMapped(String path) throws IOException {
        try (Stream<String> maps = Files.lines(Paths.get("/proc/self/maps"))) {
            return maps.anyMatch(line -> line.endsWith(" " + path));
        }
    }

    static Method method(Class<?> type, String name) {
        return Stream.of(type.getMethods()).filter(m -> m.getName().equals(name)).findFirst().orElseThrow();
    }

    @ProviderName("vetl-junit")
    public interface Shop {
        @FunctionName("checkout")
        @ProbeName("order-start")
        void orderStart(long orderId, Object customer);

        @ProbeName("cache-miss")
        void cacheMiss(String key);
    }

    @ProviderName("vetl-wide")
    public interface Wide {
        void six(int a, long b, boolean c, char d, String e, Object f);

        void seven(int a, int b, int c, int d, int e, int f, int g);

        // Every kind, past the registers of both architectures.
        void twelve(int a, long b, boolean c, char d, String e, Object f, byte g, short h, float i, double j, String k,
                long l);
    }

    /** One argument more than a probe takes: refused on every machine. */
    public interface TooWide {
        void thirteen(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l, int m);
    }

    /** An argument whose text counts how often it was asked for. */
    static final class CountedText {
        final AtomicInteger conversions = new AtomicInteger();

        @Override
        public String toString() {
            conversions.incrementAndGet();
            return "counted";
        }
    }
}
