package norv.tracing.dtrace;

import static norv.tracing.dtrace.UsdtProbes.CACHE_MISS;
import static norv.tracing.dtrace.UsdtProbes.ORDER_START;
import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicReference;
import norv.tracing.dtrace.UsdtProbes.CountedText;
import norv.tracing.dtrace.UsdtProbes.Shop;
import norv.tracing.dtrace.usdt.ProbeObject;
import norv.tracing.dtrace.usdt.UsdtFiring;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Generated providers and probe handles on the USDT host, the semaphore
 * raised by the test as a tracer's kernel raises it: the flags Java reads are
 * the host's, scoped to their activation, and a disposed activation's probes
 * read clear and fire nothing, however many threads race its close.
 */
@Tag("usdt")
class ProbeHandleTest {
    @AfterEach
    void nothingLeftLoaded() throws java.io.IOException, InterruptedException {
        assertEquals(List.of(), UsdtFiring.loadedObjects(), "a test left an activation live");
        // Activations of one provider share its object while it is mapped,
        // semaphores included: each test starts from a fresh mapping.
        assertTrue(UsdtProbes.nothingMappedOnceCollected(), "a test left an object mapped");
    }

    private static ProbeObject onlyObject() throws java.io.IOException {
        List<String> objects = UsdtFiring.loadedObjects();
        assertEquals(1, objects.size(), () -> "one object loaded: " + objects);
        return ProbeObject.loaded(objects.get(0));
    }

    @Test
    void handlesAndTheGeneratedProviderReadTheHostsSemaphoreUntilClosed() throws Exception {
        Shop shop = Tracing.newProvider(Shop.class);
        assertTrue(shop.toString().contains("(generated class "), shop::toString);
        CountedText customer = new CountedText();
        Activation activation = Tracing.activate("handles", shop);
        Probe start = activation.probe(shop, "order-start");
        Probe miss = activation.probe(shop, "", "cache-miss");
        Method ownMethod = shop.getClass().getMethod("orderStart", long.class, Object.class);
        try {
            assertAll("the handles",
                    () -> assertEquals(ORDER_START, start.getProbe().getMethod()),
                    () -> assertSame(activation, start.getActivation()),
                    () -> assertSame(start, activation.probe(ORDER_START)),
                    () -> assertSame(start, activation.probe(ownMethod), "the class's own method stands for it"),
                    () -> assertSame(start, activation.probe(Tracing.providerOf(shop), "checkout", "order-start")),
                    () -> assertSame(start, activation.probe(shop, p -> p.orderStart(0, null)), "by the call"),
                    () -> assertSame(miss, activation.probe(shop, p -> p.cacheMiss(null))));
            ProbeObject object = onlyObject();
            shop.orderStart(1, customer);
            assertAll("no tracer", () -> assertFalse(start.isEnabled()), () -> assertFalse(miss.isEnabled()),
                    () -> assertFalse(activation.isEnabled(ORDER_START)),
                    () -> assertEquals(0, customer.conversions.get()));

            object.setSemaphore("vetl-junit", "order-start", 1);
            shop.orderStart(2, customer);
            assertAll("raised", () -> assertTrue(start.isEnabled()), () -> assertFalse(miss.isEnabled()),
                    () -> assertTrue(activation.isEnabled(ORDER_START)),
                    () -> assertTrue(activation.isEnabled(ownMethod)),
                    () -> assertFalse(activation.isEnabled(CACHE_MISS)),
                    () -> assertEquals(1, customer.conversions.get(), "the generated method fired once"));
            object.setSemaphore("vetl-junit", "order-start", 0);
            assertFalse(start.isEnabled());
            object.setSemaphore("vetl-junit", "order-start", 1);
        } finally {
            activation.close();
        }
        // The semaphore is still raised in the object, which stays mapped for the view.
        assertAll("closed", () -> assertFalse(start.isEnabled()), () -> assertFalse(activation.isEnabled(ORDER_START)),
                () -> assertFalse(activation.isEnabled(ownMethod)));
        shop.orderStart(3, customer);
        assertEquals(1, customer.conversions.get(), "a closed activation's probe fires nothing");
    }

    @Test
    void anActivationAnswersForItsOwnProvidersOnly() throws Exception {
        Shop mine = Tracing.newProvider(Shop.class);
        Shop theirs = Tracing.newProvider(Shop.class);
        Runnable proxied = Tracing.newProvider(Runnable.class);
        try (Activation activation = Tracing.activate("mine", mine, proxied);
                Activation other = Tracing.activate("theirs", theirs)) {
            Method proxyMethod = proxied.getClass().getMethod("run");
            Method run = Runnable.class.getMethod("run");
            assertAll("mapped or answered",
                    () -> assertFalse(activation.isEnabled((Method) null)),
                    () -> assertFalse(activation.isEnabled(proxyMethod), "a proxy's method stands for the interface's"),
                    () -> assertEquals(run, activation.probe(proxyMethod).getProbe().getMethod()),
                    () -> assertFalse(other.isEnabled(ORDER_START), "the same interface method in another activation"));
            List<Object[]> refused = List.of(
                    new Object[] {String.class.getMethod("length"), "a method of no provider"},
                    new Object[] {run, "a method of another activation's provider"},
                    new Object[] {UsdtProbes.Wide.class.getMethods()[0], "a method of an interface not activated"});
            for (Object[] row : refused) {
                IllegalArgumentException thrown =
                        assertThrows(IllegalArgumentException.class, () -> other.isEnabled((Method) row[0]),
                                (String) row[1]);
                assertTrue(thrown.getMessage().contains("is not a probe method"), thrown::getMessage);
            }
            assertThrows(IllegalArgumentException.class, () -> activation.probe(theirs, "order-start"),
                    "a provider of another activation");
            IllegalArgumentException unknown =
                    assertThrows(IllegalArgumentException.class, () -> activation.probe(mine, "order-end"));
            assertTrue(unknown.getMessage().contains("checkout:order-start"), unknown::getMessage);
            assertThrows(IllegalArgumentException.class, () -> activation.probe(mine, "other", "order-start"));
            assertThrows(NullPointerException.class, () -> activation.probe(mine, (String) null));
            assertThrows(IllegalArgumentException.class, () -> activation.probe(theirs, p -> p.cacheMiss("")),
                    "the call's provider is another activation's");
            assertThrows(IllegalArgumentException.class, () -> activation.probe(mine, p -> {}), "no probe called");
            assertThrows(IllegalArgumentException.class, () -> activation.probe(mine, p -> {
                p.cacheMiss("");
                p.orderStart(1, null);
            }), "two probes called");
        }
    }

    @Test
    void twoProbesOfOneNameNeedTheFunction() {
        DTraceProvider twice = new DTraceProvider("vetl-twice", new DTraceProbe[] {
            new DTraceProbe(ORDER_START, "a", "same"), new DTraceProbe(CACHE_MISS, "b", "same")}, java.util.Map.of());
        try (Activation activation = Tracing.activate("twice", twice)) {
            IllegalArgumentException thrown =
                    assertThrows(IllegalArgumentException.class, () -> activation.probe(twice, "same"));
            assertTrue(thrown.getMessage().contains("name the function"), thrown::getMessage);
            assertEquals(CACHE_MISS, activation.probe(twice, "b", "same").getProbe().getMethod());
        }
    }

    @Test
    void whereNoClassCanBeDefinedTheProviderIsAProxyThatStillFires() throws Exception {
        URL tests = ProbeHandleTest.class.getProtectionDomain().getCodeSource().getLocation();
        try (URLClassLoader isolated = new URLClassLoader(new URL[] {tests}, null)) {
            Class<?> unseen = isolated.loadClass(PackagePrivateProbes.class.getName());
            List<Object[]> rows = List.of(
                    new Object[] {Runnable.class, "proxy: the interface is in the bootstrap loader"},
                    new Object[] {unseen, "proxy: the interface's class loader does not see this framework"});
            for (Object[] row : rows) {
                Object provider = Tracing.newProvider((Class<?>) row[0]);
                assertTrue(provider.toString().contains((String) row[1]), provider::toString);
                assertTrue(java.lang.reflect.Proxy.isProxyClass(provider.getClass()));
                assertSame(provider.getClass().getInterfaces()[0], row[0]);
                Tracing.providerOf(provider);
            }
        }

        // Sealed interfaces are Java 17's: the interface's jar is for 17 and later.
        if (Runtime.version().feature() >= 17) {
            Class<?> sealedProbes = Class.forName("norv.tracing.dtrace.SealedProbes");
            IllegalArgumentException sealed =
                    assertThrows(IllegalArgumentException.class, () -> Tracing.newProvider(sealedProbes));
            assertTrue(sealed.getMessage().contains("sealed"), sealed::getMessage);
        }

        Shop generated = Tracing.newProvider(Shop.class);
        CountedText customer = new CountedText();
        // A proxy of the same interface, as the framework makes one where it must.
        Shop proxy = (Shop) java.lang.reflect.Proxy.newProxyInstance(Shop.class.getClassLoader(),
                new Class<?>[] {Shop.class}, new ProxyProviderHandler(
                        new ProviderState(Tracing.describe(Shop.class), "proxy: for the test")));
        DTraceProvider proxyDescription = Tracing.providerOf(proxy);
        proxyDescription.state = ((ProxyProviderHandler) java.lang.reflect.Proxy.getInvocationHandler(proxy)).state;
        try (Activation activation = Tracing.activate("proxied", proxy)) {
            ProbeObject object = onlyObject();
            proxy.orderStart(1, customer);
            object.setSemaphore("vetl-junit", "order-start", 1);
            proxy.orderStart(2, customer);
            assertEquals(1, customer.conversions.get(), "the proxy fired once, when raised");
            assertTrue(activation.isEnabled(proxy.getClass().getMethod("orderStart", long.class, Object.class)));
        }
        assertFalse(generated.toString().contains("proxy"));
    }

    @Test
    void firingRacingThirtyTwoClosesDoesNothingOnceClosedAndCannotCrash() throws Exception {
        final int threads = 32;
        for (int round = 0; round < 10; round++) {
            Shop shop = Tracing.newProvider(Shop.class);
            Activation activation = Tracing.activate("race", shop);
            onlyObject().setSemaphore("vetl-junit", "order-start", 1);
            onlyObject().setSemaphore("vetl-junit", "cache-miss", 1);
            Probe start = activation.probe(shop, "order-start");
            CountedText customer = new CountedText();
            CyclicBarrier barrier = new CyclicBarrier(threads);
            AtomicReference<Throwable> failure = new AtomicReference<>();
            List<Thread> racers = new ArrayList<>();
            for (int index = 0; index < threads; index++) {
                final int racer = index;
                Thread thread = new Thread(() -> {
                    try {
                        barrier.await();
                        for (int call = 0; call < 2_000; call++) {
                            shop.orderStart(call, call % 2 == 0 ? null : customer);
                            shop.cacheMiss("k" + racer);
                            start.isEnabled();
                            if (call == 1_000 + racer) {
                                activation.close();
                            }
                        }
                    } catch (Throwable thrown) {
                        failure.compareAndSet(null, thrown);
                    }
                });
                racers.add(thread);
                thread.start();
            }
            for (Thread thread : racers) {
                thread.join();
            }
            assertEquals(null, failure.get());
            assertFalse(activation.isActive());
            assertFalse(start.isEnabled(), "closed: the probe reads clear");
            int converted = customer.conversions.get();
            assertTrue(converted > 0, "the probe fired while the activation was live");
            for (int call = 0; call < 1_000; call++) {
                shop.orderStart(call, customer);
            }
            assertEquals(converted, customer.conversions.get(), "nothing fires after close");
        }
    }
}
