package norv.tracing.dtrace;

import static norv.tracing.dtrace.UsdtProbes.CACHE_MISS;
import static norv.tracing.dtrace.UsdtProbes.ORDER_START;
import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import norv.tracing.dtrace.UsdtProbes.CountedText;
import norv.tracing.dtrace.UsdtProbes.Shop;
import norv.tracing.dtrace.UsdtProbes.Wide;
import norv.tracing.dtrace.usdt.Objects;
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
    void nothingLeftLoaded() throws IOException, InterruptedException {
        assertEquals(List.of(), UsdtFiring.loadedObjects(), "a test left an activation live");
        assertTrue(UsdtProbes.nothingMappedOnceCollected(), "a test left an object mapped");
    }

    static String onlyObject() {
        List<String> objects = UsdtFiring.loadedObjects();
        assertEquals(1, objects.size(), () -> "one object loaded: " + objects);
        return objects.get(0);
    }

    @Test
    void activationsShareTheObjectOfTheirContentInTheUsersDirectory() throws IOException, InterruptedException {
        Shop shop = Tracing.newProvider(Shop.class);
        String path;
        try (Activation activation = Tracing.activate("junit module/1", shop)) {
            assertTrue(activation.isActive());
            path = onlyObject();
            Path file = Paths.get(path);
            ProbeObject object = ProbeObject.loaded(path);
            assertAll(
                    () -> assertTrue(Files.isRegularFile(file), path + " exists while loaded"),
                    () -> assertEquals(UsdtProbes.objectDirectory(), file.getParent(),
                            "in the user's object directory"),
                    () -> assertTrue(file.getFileName().toString().matches("vetl-junit-[0-9a-f]{16}\\.so"),
                            path + " is named by provider and content"),
                    () -> assertEquals("rwx------", PosixFilePermissions.toString(
                            Files.getPosixFilePermissions(file.getParent())), "the directory is the user's alone"),
                    () -> assertEquals(AARCH64 ? "-8@x0 8@x1" : "-8@%rdi 8@%rsi",
                            object.note("vetl-junit", "order-start").arguments),
                    () -> assertEquals(AARCH64 ? "8@x0" : "8@%rdi", object.note("vetl-junit", "cache-miss").arguments),
                    () -> assertEquals(0, object.semaphore("vetl-junit", "order-start"), "no tracer yet"));
            Shop other = Tracing.newProvider(Shop.class);
            try (Activation second = Tracing.activate("another module", other)) {
                assertTrue(second.isActive());
                assertEquals(List.of(path, path), UsdtFiring.loadedObjects(), "one provider, one file, one mapping");
            }
        }
        assertFalse(UsdtFiring.loadedObjects().contains(path), "closed: no longer loaded");
        assertTrue(UsdtProbes.unloadedOnceCollected(path), "closed: " + path + " is unloaded once its views go");
        assertTrue(Files.isRegularFile(Paths.get(path)), "and its file stays for the next activation");
    }

    // A directory others may write to is not used: the object comes from
    // memory, and the host says so once through System.Logger.
    @Test
    void anUnsafeDirectoryIsRefusedAndTheMemoryFileReported() throws IOException {
        Path unsafe = Files.createTempDirectory(UsdtProbes.objectDirectory().getParent(), "world-writable");
        Files.setPosixFilePermissions(unsafe, PosixFilePermissions.fromString("rwxrwxrwx"));
        List<LogRecord> records = new ArrayList<>();
        Logger logger = Logger.getLogger("norv.tracing.dtrace.usdt");
        Handler capture = recordingInto(records);
        logger.setUseParentHandlers(false);
        logger.addHandler(capture);
        String saved = System.getProperty(Objects.DIRECTORY_PROPERTY);
        System.setProperty(Objects.DIRECTORY_PROPERTY, unsafe.toString());
        DTraceProvider provider = new DTraceProvider("vetl-unsafe-directory",
                new DTraceProbe[] {new DTraceProbe(CACHE_MISS, "", "miss")}, Map.of());
        try {
            for (int round = 0; round < 2; round++) {
                try (Activation activation = Tracing.activate("junit", provider)) {
                    assertTrue(activation.isActive());
                    assertTrue(onlyObject().startsWith("/proc/"), () -> onlyObject() + " is a memory file");
                }
            }
            assertEquals(1, records.size(), () -> "reported once: " + records);
            String message = records.get(0).getMessage();
            assertAll(() -> assertEquals(Level.WARNING, records.get(0).getLevel()),
                    () -> assertTrue(message.contains(unsafe + " is writable by its group or by others"), message),
                    () -> assertTrue(message.contains("bpftrace -p"), message),
                    () -> assertTrue(message.contains("perf cannot"), message));
            try (Stream<Path> left = Files.list(unsafe)) {
                assertEquals(List.of(), left.collect(Collectors.toList()), "nothing written there");
            }
        } finally {
            if (saved == null) {
                System.clearProperty(Objects.DIRECTORY_PROPERTY);
            } else {
                System.setProperty(Objects.DIRECTORY_PROPERTY, saved);
            }
            logger.removeHandler(capture);
            logger.setUseParentHandlers(true);
            Files.delete(unsafe);
        }
    }

    // Names longer than a file name or a memfd name allows are cut there,
    // never refused for that: in the directory, and in memory (where the
    // directory is refused).
    @Test
    void longNamesAreCutInTheFileAndTheMemoryFileName() throws IOException {
        String provider = "\u00e9".repeat(150);  // 300 bytes of UTF-8, then a digit apart
        Path unsafe = Files.createTempDirectory(UsdtProbes.objectDirectory().getParent(), "world-writable");
        Files.setPosixFilePermissions(unsafe, PosixFilePermissions.fromString("rwxrwxrwx"));
        Logger logger = Logger.getLogger("norv.tracing.dtrace.usdt");
        logger.setUseParentHandlers(false);  // the memory file's report
        try {
            for (String directory : new String[] {null, unsafe.toString()}) {
                if (directory != null) {
                    System.setProperty(Objects.DIRECTORY_PROPERTY, directory);
                }
                try (Activation activation = Tracing.activate("m".repeat(250),
                        new DTraceProvider(provider + (directory == null ? 1 : 2),
                                new DTraceProbe[] {new DTraceProbe(CACHE_MISS, "f", "long")}, Map.of()))) {
                    assertTrue(activation.isActive());
                    Path loaded = Paths.get(onlyObject());
                    String name = directory == null ? loaded.getFileName().toString()
                            : Files.readSymbolicLink(loaded).toString()
                                    .replaceFirst("^/memfd:(.*) \\(deleted\\)$", "$1");
                    assertTrue(name.getBytes(StandardCharsets.UTF_8).length <= 249, name);
                    assertTrue(name.matches("_+-[0-9a-f]{16}\\.so"), name);
                }
            }
        } finally {
            System.clearProperty(Objects.DIRECTORY_PROPERTY);
            logger.setUseParentHandlers(true);
            Files.delete(unsafe);
        }
    }

    // The host holds a bounded number of objects: past it, an activation is
    // inactive with the host's reason, logged once however many activations
    // meet the bound, and the JVM goes on unharmed.
    @Test
    void theBoundOnObjectsMakesActivationsInactiveWithTheReasonLoggedOnce() throws InterruptedException {
        List<Activation> activations = new ArrayList<>();
        List<LogRecord> records = Collections.synchronizedList(new ArrayList<>());
        Logger logger = Logger.getLogger(TracingReport.LOGGER);
        Handler capture = recordingInto(records);
        logger.setUseParentHandlers(false);  // not on the console, which the run scans for warnings
        logger.addHandler(capture);
        Activation bound = null;
        try {
            int index = 0;
            for (; index < 10_000 && bound == null; index++) {
                Activation activation = Tracing.activate("junit", boundProvider(index));
                activations.add(activation);
                bound = activation.isActive() ? null : activation;
            }
            assertNotNull(bound, "no bound within 10,000 objects");
            assertEquals(InactiveReason.HOST_COULD_NOT_PUBLISH, bound.inactiveReason());
            assertEquals(Set.of(Backend.JFR), bound.backends(), "JFR holds it still");
            String said = bound.toString();
            assertTrue(said.matches(".*inactive: HOST_COULD_NOT_PUBLISH \\(USDT probes not published: vetl-bound-"
                    + "[0-9]+: this process already holds [0-9]+ USDT objects, the most it may .*"), said);
            // More activations past the bound: inactive too, and not logged again.
            for (int more = 0; more < 3; more++, index++) {
                Activation activation = Tracing.activate("junit", boundProvider(index));
                activations.add(activation);
                assertEquals(InactiveReason.HOST_COULD_NOT_PUBLISH, activation.inactiveReason());
            }
            List<LogRecord> warnings = records.stream().filter(record -> record.getLevel() == Level.WARNING)
                    .collect(Collectors.toList());
            assertEquals(1, warnings.size(), () -> "logged once: " + warnings);
            String message = warnings.get(0).getMessage();
            assertTrue(message.contains("this process already holds") && message.contains("vetl-bound-"), message);
            // Objects already loaded serve further activations.
            try (Activation again = Tracing.activate("junit", boundProvider(0))) {
                assertTrue(again.isActive());
            }
            Thread thread = new Thread(() -> {});
            thread.start();
            thread.join();
        } finally {
            logger.removeHandler(capture);
            logger.setUseParentHandlers(true);
            activations.forEach(Activation::close);
        }
        assertEquals(List.of(), UsdtFiring.loadedObjects());
    }

    private static DTraceProvider boundProvider(int index) {
        return new DTraceProvider("vetl-bound-" + index, new DTraceProbe[] {new DTraceProbe(CACHE_MISS, "", "p")},
                Map.of());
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

    // The notes' operands of Wide's probes on the running architecture: the
    // argument registers, then the stack slots above the stub's frame pointer.
    static final boolean AARCH64 = System.getProperty("os.arch").equals("aarch64");
    static final String SIX_OPERANDS = AARCH64 ? "-8@x0 -8@x1 8@x2 8@x3 8@x4 8@x5"
            : "-8@%rdi -8@%rsi 8@%rdx 8@%rcx 8@%r8 8@%r9";
    static final String TWELVE_OPERANDS = AARCH64
            ? "-8@x0 -8@x1 8@x2 8@x3 8@x4 8@x5 -8@x6 -8@x7 8@[x29, 16] 8@[x29, 24] 8@[x29, 32] -8@[x29, 40]"
            : "-8@%rdi -8@%rsi 8@%rdx 8@%rcx 8@%r8 8@%r9 -8@16(%rbp) -8@24(%rbp) 8@32(%rbp) 8@40(%rbp) 8@48(%rbp) "
                    + "-8@56(%rbp)";

    @Test
    void twelveArgumentsAreTheMost() throws IOException {
        Wide wide = Tracing.newProvider(Wide.class);
        DTraceProvider description = Tracing.providerOf(wide);
        Map<String, DTraceProbe> probes = new java.util.HashMap<>();
        for (DTraceProbe probe : description.getProbes()) {
            probes.put(probe.getProbeName(), probe);
        }
        try (Activation activation = Tracing.activate("junit", new DTraceProvider("vetl-wide",
                new DTraceProbe[] {probes.get("six"), probes.get("seven"), probes.get("twelve")}, Map.of()))) {
            assertTrue(activation.isActive());
            ProbeObject object = ProbeObject.loaded(onlyObject());
            assertAll("operands",
                    () -> assertEquals(SIX_OPERANDS, object.note("vetl-wide", "six").arguments),
                    () -> assertEquals(TWELVE_OPERANDS, object.note("vetl-wide", "twelve").arguments));

            // Boxed, as the framework hands a probe of more than six parameters.
            UsdtFiring firing = new UsdtFiring();
            Object[] arguments = {-1, 2L, true, 'd', "e", List.of("f"), (byte) -7, (short) 8, 9.5f, 10.25, null, -12L};
            Method twelve = probes.get("twelve").getMethod();
            assertFalse(firing.fire(twelve, arguments), "disabled: no site reached");
            object.setSemaphore("vetl-wide", "twelve", 1);
            assertTrue(firing.fire(twelve, arguments), "raised: the site is reached");
            wide.twelve(-1, 2L, true, 'd', "e", List.of("f"), (byte) -7, (short) 8, 9.5f, 10.25, null, -12L);
        }
        DTraceProbe thirteen = new DTraceProbe(UsdtProbes.method(UsdtProbes.TooWide.class, "thirteen"), "", "thirteen");
        DTraceProvider tooWide = new DTraceProvider("vetl-wide", new DTraceProbe[] {thirteen}, Map.of());
        IllegalArgumentException thrown =
                assertThrows(IllegalArgumentException.class, () -> Tracing.activate("junit", tooWide));
        assertEquals("vetl-wide:thirteen has 13 arguments; at most 12", thrown.getMessage());
        // The host, asked past the framework's check, refuses it in the same words.
        assertEquals(thrown.getMessage(), hostRefusal(tooWide));
    }

    // What the host itself says of a provider the framework refuses, asked
    // through the library directly.
    private static String hostRefusal(DTraceProvider provider) {
        IllegalArgumentException thrown = assertThrows(IllegalArgumentException.class,
                () -> JVM.dispose0(JVM.activate0("junit", new Object[] {provider})));
        return thrown.getMessage();
    }

    // A handler that keeps every record it is given.
    private static Handler recordingInto(List<LogRecord> records) {
        return new Handler() {
            @Override
            public void publish(LogRecord record) {
                records.add(record);
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
    }
}
