package norv.tracing.dtrace;

import static norv.tracing.dtrace.UsdtProbes.CACHE_MISS;
import static norv.tracing.dtrace.UsdtProbes.ORDER_START;
import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import norv.tracing.dtrace.UsdtProbes.CountedText;
import norv.tracing.dtrace.UsdtProbes.Shop;
import norv.tracing.dtrace.UsdtProbes.Wide;
import norv.tracing.dtrace.usdt.ProbeObject;
import norv.tracing.dtrace.usdt.UsdtFiring;
import norv.tracing.dtrace.usdt.UsdtNatives;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The USDT host in a real JVM, without a tracer: the test raises a probe's
 * semaphore itself, as the kernel does when a tracer attaches.
 */
@Tag("usdt")
class UsdtHostTest {
    @BeforeAll
    static void hostServesTracing() {
        assertTrue(Tracing.isSupported(), "the USDT host supports tracing");
        assertTrue(UsdtFiring.isBound(), () -> "the host's natives are bound: " + UsdtFiring.bindFailure());
        assertInstanceOf(UsdtFiring.class, FiringService.get(), "the USDT host's firing serves probe calls");
    }

    @AfterEach
    void nothingLeftLoaded() {
        assertEquals(List.of(), UsdtFiring.loadedObjects(), "a test left an activation live");
    }

    static String onlyObject() {
        List<String> objects = UsdtFiring.loadedObjects();
        assertEquals(1, objects.size(), () -> "one object loaded: " + objects);
        return objects.get(0);
    }

    @Test
    void activationLoadsAnObjectInThePrivateDirectoryUntilClosed() throws IOException, InterruptedException {
        Shop shop = Tracing.newProvider(Shop.class);
        String path;
        try (Activation activation = Tracing.activate("junit module/1", shop)) {
            assertTrue(activation.isActive());
            path = onlyObject();
            Path file = Paths.get(path);
            assertAll(
                    () -> assertTrue(Files.isRegularFile(file), path + " exists while loaded"),
                    () -> assertEquals(Long.toString(ProcessHandle.current().pid()), file.getParent().getFileName().toString(),
                            "the directory is the process's own"),
                    () -> assertTrue(file.getFileName().toString().matches("junit_module_1\\.vetl-junit\\.[0-9]+\\.so"),
                            path + " is named by module and provider"),
                    () -> assertEquals("rwx------", java.nio.file.attribute.PosixFilePermissions.toString(
                            Files.getPosixFilePermissions(file.getParent())), "the directory is private"));
            ProbeObject object = ProbeObject.loaded(path);
            assertAll(
                    () -> assertEquals("-8@%rdi 8@%rsi", object.note("vetl-junit", "order-start").arguments),
                    () -> assertEquals("8@%rdi", object.note("vetl-junit", "cache-miss").arguments),
                    () -> assertEquals(0, object.semaphore("vetl-junit", "order-start"), "no tracer yet"));
        }
        assertFalse(UsdtFiring.loadedObjects().contains(path), "closed: no longer loaded");
        assertTrue(UsdtProbes.removedOnceCollected(path), "closed: " + path + " is removed");
    }

    @Test
    void aRaisedSemaphoreEnablesTheProbeAndGatesItsFiring() throws IOException {
        Shop shop = Tracing.newProvider(Shop.class);
        CountedText customer = new CountedText();
        UsdtFiring firing = new UsdtFiring();
        Activation activation = Tracing.activate("junit", shop);
        try {
            ProbeObject object = ProbeObject.loaded(onlyObject());

            shop.orderStart(1, customer);
            assertAll("no tracer",
                    () -> assertFalse(JVM.isEnabled0(ORDER_START)),
                    () -> assertFalse(activation.isEnabled(ORDER_START)),
                    () -> assertFalse(UsdtNatives.fire0(ORDER_START, new long[] {1, 0}, null), "no site reached"),
                    () -> assertEquals(0, customer.conversions.get(), "a disabled probe converts nothing"));

            object.setSemaphore("vetl-junit", "order-start", 1);
            shop.orderStart(2, customer);
            assertAll("semaphore raised",
                    () -> assertTrue(JVM.isEnabled0(ORDER_START)),
                    () -> assertTrue(activation.isEnabled(ORDER_START)),
                    () -> assertFalse(activation.isEnabled(CACHE_MISS), "the other probe stays disabled"),
                    () -> assertEquals(1, customer.conversions.get(), "the probe call converted its argument once"),
                    () -> assertTrue(UsdtNatives.fire0(ORDER_START, new long[] {3, 0}, null), "the site is reached"),
                    () -> assertTrue(firing.fire(ORDER_START, new Object[] {4L, null}), "null and a long fire"),
                    () -> assertFalse(firing.fire(CACHE_MISS, new Object[] {"x"}), "a disabled probe's site is not"));

            object.setSemaphore("vetl-junit", "order-start", 0);
            shop.orderStart(5, customer);
            assertAll("semaphore lowered",
                    () -> assertFalse(activation.isEnabled(ORDER_START)),
                    () -> assertFalse(UsdtNatives.fire0(ORDER_START, new long[] {6, 0}, null)),
                    () -> assertEquals(1, customer.conversions.get(), "no conversion once disabled again"));

            object.setSemaphore("vetl-junit", "order-start", 1);
            activation.close();
            assertAll("closed with the semaphore raised",
                    () -> assertFalse(JVM.isEnabled0(ORDER_START)),
                    () -> assertFalse(UsdtNatives.fire0(ORDER_START, new long[] {7, 0}, null)));
        } finally {
            activation.close();
        }
    }

    // Names a tracer cannot address, each tried as the provider's and as the probe's.
    static Stream<String> unaddressableNames() {
        return Stream.of("", "a:b", "a b", "tab\tname", "new\nline", "a\"b", "a'b", "a*b", "a?b", "a\\b", "bell\u0007",
                "del\u007f");
    }

    @ParameterizedTest
    @MethodSource("unaddressableNames")
    void namesATracerCannotAddressAreRefusedNamingProviderAndProbe(String name) {
        for (boolean asProvider : new boolean[] {true, false}) {
            String provider = asProvider ? name : "good-provider";
            String probe = asProvider ? "good-probe" : name;
            DTraceProvider refused = new DTraceProvider(provider,
                    new DTraceProbe[] {new DTraceProbe(CACHE_MISS, "", probe)}, Map.of());
            IllegalArgumentException thrown =
                    assertThrows(IllegalArgumentException.class, () -> Tracing.activate("junit", refused));
            String message = String.valueOf(thrown.getMessage());
            assertTrue(message.contains(provider) && message.contains(probe),
                    () -> "the message names " + provider + " and " + probe + ": " + message);
            assertEquals(message, hostRefusal(refused), "the framework refuses as the host does");
        }
    }

    @Test
    void namesTracersAcceptAreActivated() {
        List<Activation> activations = new ArrayList<>();
        try {
            for (String name : List.of("-", "a.b", "9lives", "double__under", "caf\u00e9", "x".repeat(200))) {
                DTraceProvider provider = new DTraceProvider(name,
                        new DTraceProbe[] {new DTraceProbe(CACHE_MISS, "fn", name)}, Map.of());
                Activation activation = Tracing.activate("junit", provider);
                activations.add(activation);
                assertTrue(activation.isActive(), name + " is accepted");
            }
        } finally {
            activations.forEach(Activation::close);
        }
    }

    @Test
    void sixArgumentsAreTheMost() throws NoSuchMethodException {
        DTraceProbe six = new DTraceProbe(Stream.of(Wide.class.getMethods())
                .filter(method -> method.getName().equals("six")).findFirst().orElseThrow(), "", "six");
        DTraceProbe seven = new DTraceProbe(Stream.of(Wide.class.getMethods())
                .filter(method -> method.getName().equals("seven")).findFirst().orElseThrow(), "", "seven");
        try (Activation activation = Tracing.activate("junit",
                new DTraceProvider("vetl-wide", new DTraceProbe[] {six}, Map.of()))) {
            assertTrue(activation.isActive());
            assertEquals("-8@%rdi -8@%rsi 8@%rdx 8@%rcx 8@%r8 8@%r9",
                    assertDoesNotThrow(() -> ProbeObject.loaded(onlyObject()).note("vetl-wide", "six").arguments));
        }
        DTraceProvider wide = new DTraceProvider("vetl-wide", new DTraceProbe[] {seven}, Map.of());
        IllegalArgumentException thrown =
                assertThrows(IllegalArgumentException.class, () -> Tracing.activate("junit", wide));
        assertEquals("vetl-wide:seven has 7 arguments; at most 6", thrown.getMessage());
        // The host, asked past the framework's check, refuses it in the same words.
        assertEquals(thrown.getMessage(), hostRefusal(wide));
    }

    // What the host itself says of a provider the framework refuses, asked
    // through the library directly.
    private static String hostRefusal(DTraceProvider provider) {
        IllegalArgumentException thrown = assertThrows(IllegalArgumentException.class,
                () -> JVM.dispose0(JVM.activate0("junit", new Object[] {provider})));
        return thrown.getMessage();
    }
}
