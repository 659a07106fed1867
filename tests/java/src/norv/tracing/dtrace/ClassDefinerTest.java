package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.function.Supplier;
import java.util.stream.Stream;
import norv.tracing.dtrace.host.ReferenceHost;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** ClassDefiner, the public face of defineClass0: its checks, its refusals and its errors. */
@Tag("full")
class ClassDefinerTest {
    @BeforeAll
    static void bindHost() {
        assertTrue(JVM.isSupported0());
    }

    @AfterEach
    void everythingReleased() {
        ReferenceHost.clearFailures();
        HostAccounting.assertOnlyHostRecordLive();
    }

    /** A loader that also defines the plain way, for comparison. */
    static final class PlainLoader extends ClassLoader {
        PlainLoader() {
            super(ClassDefinerTest.class.getClassLoader());
        }

        Class<?> defineDirectly(String name, byte[] bytes, int offset, int length) {
            return defineClass(name, bytes, offset, length);
        }
    }

    /** Faulty arguments, each of which ClassLoader.defineClass refuses. */
    static final class Fault {
        final String description;
        final String name;
        final byte[] bytes;
        final int offset;
        final int length;

        Fault(String description, String name, byte[] bytes, int offset, int length) {
            this.description = description;
            this.name = name;
            this.bytes = bytes;
            this.offset = offset;
            this.length = length;
        }

        @Override
        public String toString() {
            return description;
        }
    }

    static Stream<Fault> faults() {
        byte[] minimal = ClassFiles.minimal("api/checked/Given");
        byte[] slashed = ClassFiles.minimal("a/b/C");
        byte[] java = ClassFiles.minimal("java/lang/Forged");
        int size = minimal.length;
        return Stream.of(
                new Fault("a null array", "api.checked.Given", null, 0, 16),
                new Fault("a negative offset", "api.checked.Given", minimal, -1, size),
                new Fault("a negative length", "api.checked.Given", minimal, 0, -1),
                new Fault("the most negative length", "api.checked.Given", minimal, 5, Integer.MIN_VALUE),
                new Fault("a slice one past the end", "api.checked.Given", minimal, 1, size),
                new Fault("an offset past the end", "api.checked.Given", minimal, size + 1, 0),
                new Fault("the largest length on 16 bytes", "api.checked.Given", new byte[16], 0, Integer.MAX_VALUE),
                new Fault("an offset and length that overflow", "api.checked.Given", minimal, Integer.MAX_VALUE, 16),
                new Fault("a slashed name", "a/b/C", slashed, 0, slashed.length),
                new Fault("an array's name", "[La.b.C;", slashed, 0, slashed.length),
                new Fault("a name in the java package", "java.lang.Forged", java, 0, java.length));
    }

    static String outcome(Supplier<Class<?>> definition) {
        try {
            return "defined " + definition.get().getName();
        } catch (Throwable thrown) {
            return thrown.getClass().getName();
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("faults")
    void aFaultIsRefusedAsClassLoaderRefusesItAndTheHostIsNotAsked(Fault fault) {
        long allocations = ReferenceHost.allocations(HostAccounting.LIBRARY_TAGS);
        String viaApi = outcome(() -> ClassDefiner.defineClass(new PlainLoader(), fault.name, fault.bytes,
                fault.offset, fault.length));
        assertEquals(allocations, ReferenceHost.allocations(HostAccounting.LIBRARY_TAGS),
                "the library asked the host for memory");
        String viaJava = outcome(() -> new PlainLoader().defineDirectly(fault.name, fault.bytes, fault.offset,
                fault.length));
        assertTrue(!viaJava.startsWith("defined "), "ClassLoader.defineClass accepts it: " + viaJava);
        assertEquals(viaJava, viaApi);
    }

    @Test
    void theBootstrapLoaderIsRefused() {
        byte[] bytes = ClassFiles.minimal("api/boot/Refused");
        NullPointerException refused = assertThrows(NullPointerException.class,
                () -> ClassDefiner.defineClass(null, "api.boot.Refused", bytes, 0, bytes.length));
        assertTrue(refused.getMessage().contains("bootstrap"), refused.getMessage());
        assertThrows(ClassNotFoundException.class, () -> Class.forName("api.boot.Refused", false, null),
                "the class was defined anyway");
        byte[] inJavaLang = ClassFiles.minimal("java/lang/ReachesInternals");
        assertThrows(NullPointerException.class, () -> ClassDefiner.defineClass(null, "java.lang.ReachesInternals",
                inJavaLang, 0, inJavaLang.length));
        assertThrows(ClassNotFoundException.class,
                () -> Class.forName("java.lang.ReachesInternals", false, null));
    }

    @Test
    void theJavaPackageIsRefusedInEveryLoader() {
        byte[] bytes = ClassFiles.minimal("java/lang/Forged");
        ClassLoader platform = ClassLoader.getPlatformClassLoader();
        SecurityException named = assertThrows(SecurityException.class,
                () -> ClassDefiner.defineClass(platform, "java.lang.Forged", bytes, 0, bytes.length));
        assertEquals("Prohibited package name: java.lang", named.getMessage());
        assertThrows(IllegalArgumentException.class,
                () -> ClassDefiner.defineClass(platform, null, bytes, 0, bytes.length),
                "the platform loader without a name");
        // Any other loader: the VM itself refuses the name it reads from the bytes.
        assertThrows(SecurityException.class,
                () -> ClassDefiner.defineClass(new PlainLoader(), null, bytes, 0, bytes.length));
        assertThrows(ClassNotFoundException.class, () -> Class.forName("java.lang.Forged", false, platform));
    }

    @Test
    void theHostHavingNoMemoryIsAnOutOfMemoryError() {
        String longName = "p." + "C".repeat(198);
        byte[] bytes = ClassFiles.minimal(longName.replace('.', '/'));
        PlainLoader loader = new PlainLoader();

        ReferenceHost.failAllocation(HostAccounting.LIBRARY_TAGS, 0);
        OutOfMemoryError body = assertThrows(OutOfMemoryError.class,
                () -> ClassDefiner.defineClass(loader, longName, bytes, 0, bytes.length), "no block for the body");
        assertTrue(body.getMessage().contains(longName), body.getMessage());
        ReferenceHost.failAllocation(HostAccounting.LIBRARY_TAGS, 1);
        assertThrows(OutOfMemoryError.class, () -> ClassDefiner.defineClass(loader, longName, bytes, 0,
                bytes.length), "no block for the long name");
        ReferenceHost.failAllocation(HostAccounting.LIBRARY_TAGS, 0);
        assertThrows(OutOfMemoryError.class, () -> ClassDefiner.defineClass(loader, null, bytes, 0,
                bytes.length), "no block, no name");

        ReferenceHost.clearFailures();
        Class<?> defined = ClassDefiner.defineClass(loader, longName, bytes, 0, bytes.length);
        assertEquals(longName, defined.getName());
        assertSame(loader, defined.getClassLoader());
    }

    @Test
    void theVmsOwnRefusalStillReachesTheCaller() {
        byte[] bytes = ClassFiles.minimal("api/twice/Defined");
        PlainLoader loader = new PlainLoader();
        assertEquals("api.twice.Defined", ClassDefiner.defineClass(loader, "api.twice.Defined", bytes, 0,
                bytes.length).getName());
        assertThrows(LinkageError.class,
                () -> ClassDefiner.defineClass(loader, "api.twice.Defined", bytes, 0, bytes.length));
        assertThrows(NoClassDefFoundError.class,
                () -> ClassDefiner.defineClass(new PlainLoader(), "api.twice.Other", bytes, 0, bytes.length));
        assertThrows(ClassFormatError.class,
                () -> ClassDefiner.defineClass(new PlainLoader(), "api.twice.Defined", bytes, 0, bytes.length - 1));
    }
}
