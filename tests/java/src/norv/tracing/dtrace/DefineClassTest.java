package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Enumeration;
import java.util.List;
import java.util.Random;
import java.util.function.Supplier;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import norv.tracing.dtrace.host.ReferenceHost;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestReporter;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** defineClass0 in a real JVM: classes defined from slices, named, used, and refused. */
@Tag("full")
class DefineClassTest {
    @BeforeAll
    static void bindHost() {
        assertTrue(JVM.isSupported0());
    }

    @AfterEach
    void everythingReleased() {
        ReferenceHost.clearFailures();
        HostAccounting.assertOnlyHostRecordLive();
    }

    /** A loader that can also define the plain way, for comparison. */
    static final class PlainLoader extends ClassLoader {
        PlainLoader(ClassLoader parent) {
            super(parent);
        }

        Class<?> defineDirectly(String name, byte[] bytes) {
            return defineClass(name, bytes, 0, bytes.length);
        }
    }

    static PlainLoader freshLoader() {
        return new PlainLoader(DefineClassTest.class.getClassLoader());
    }

    /** The bytes at {@code offset} of a larger array of noise. */
    static byte[] embedded(byte[] bytes, int offset, int after) {
        byte[] array = new byte[offset + bytes.length + after];
        new Random(offset).nextBytes(array);
        System.arraycopy(bytes, 0, array, offset, bytes.length);
        return array;
    }

    @Test
    void aSliceInTheMiddleDefinesAClassThatWorks() throws Exception {
        byte[] bytes = FixtureLoader.bytes("fixture.shapes.Greeter");
        byte[] array = embedded(bytes, 1234, 4321);
        FixtureLoader loader = new FixtureLoader();

        Class<?> greeter = JVM.defineClass0(loader, "fixture.shapes.Greeter", array, 1234, bytes.length);

        assertNotNull(greeter);
        assertEquals("fixture.shapes.Greeter", greeter.getName());
        assertSame(loader, greeter.getClassLoader());
        assertSame(greeter, loader.loadClass("fixture.shapes.Greeter"), "the loader does not know its class");
        Greeting greeting = (Greeting) greeter.getDeclaredConstructor().newInstance();
        assertEquals("hello, slice!", greeting.greet("slice"));
        assertSame(loader, loader.loadClass("fixture.shapes.Punctuation").getClassLoader());
    }

    @Test
    void aNullLoaderDefinesInTheBootLoader() throws Exception {
        byte[] bytes = FixtureLoader.bytes("fixture.boot.BootVisible");
        Class<?> defined = JVM.defineClass0(null, "fixture.boot.BootVisible", embedded(bytes, 7, 0), 7,
                bytes.length);
        assertNotNull(defined);
        assertNull(defined.getClassLoader());
        @SuppressWarnings("unchecked")
        Supplier<String> supplier = (Supplier<String>) defined.getDeclaredConstructor().newInstance();
        assertEquals("boot", supplier.get());
    }

    @Test
    void aNullNameTakesTheNameInTheBytes() {
        byte[] bytes = ClassFiles.minimal("unnamed/Given");
        Class<?> defined = JVM.defineClass0(freshLoader(), null, bytes, 0, bytes.length);
        assertNotNull(defined);
        assertEquals("unnamed.Given", defined.getName());
    }

    @Test
    void theSameNameTwiceInOneLoaderIsALinkageError() {
        byte[] bytes = ClassFiles.minimal("twice/Defined");
        PlainLoader loader = freshLoader();
        Class<?> first = JVM.defineClass0(loader, "twice.Defined", bytes, 0, bytes.length);
        assertNotNull(first);
        LinkageError duplicate = assertThrows(LinkageError.class,
                () -> JVM.defineClass0(loader, "twice.Defined", bytes, 0, bytes.length));
        assertEquals(LinkageError.class, duplicate.getClass(), duplicate::toString);
        assertNotNull(JVM.defineClass0(freshLoader(), "twice.Defined", bytes, 0, bytes.length),
                "another loader may define the name");
    }

    /** One refused definition: its input and what reaches the caller (null: no exception). */
    static final class Refusal {
        final String description;
        final String name;
        final byte[] array;
        final int offset;
        final int length;
        final Class<? extends Throwable> expected;

        Refusal(String description, String name, byte[] array, int offset, int length,
                Class<? extends Throwable> expected) {
            this.description = description;
            this.name = name;
            this.array = array;
            this.offset = offset;
            this.length = length;
            this.expected = expected;
        }

        @Override
        public String toString() {
            return description;
        }
    }

    static Stream<Refusal> refusals() {
        byte[] greeter = FixtureLoader.bytes("fixture.shapes.Greeter");
        byte[] garbage = embedded("this is no class file at all".getBytes(StandardCharsets.US_ASCII), 10, 10);
        byte[] java = ClassFiles.minimal("java/lang/Forged");
        return Stream.of(
                new Refusal("garbage bytes", "fixture.shapes.Greeter", garbage, 10, 28, ClassFormatError.class),
                new Refusal("a truncated class file", "fixture.shapes.Greeter", greeter, 0, greeter.length / 2,
                        ClassFormatError.class),
                new Refusal("an empty slice", "fixture.shapes.Greeter", greeter, 0, 0, ClassFormatError.class),
                new Refusal("a name the bytes do not hold", "fixture.shapes.Other", greeter, 0, greeter.length,
                        NoClassDefFoundError.class),
                new Refusal("a name in the java package", "java.lang.Forged", java, 0, java.length,
                        SecurityException.class),
                new Refusal("a negative offset", "fixture.shapes.Greeter", greeter, -1, greeter.length,
                        ArrayIndexOutOfBoundsException.class),
                new Refusal("a slice past the end", "fixture.shapes.Greeter", greeter, 1, greeter.length,
                        ArrayIndexOutOfBoundsException.class),
                new Refusal("an offset past the end", "fixture.shapes.Greeter", greeter, greeter.length + 1, 1,
                        ArrayIndexOutOfBoundsException.class),
                new Refusal("an offset and length that overflow", "fixture.shapes.Greeter", greeter,
                        Integer.MAX_VALUE, 16, ArrayIndexOutOfBoundsException.class),
                new Refusal("a null array", "fixture.shapes.Greeter", null, 0, 100, null),
                new Refusal("a negative length", "fixture.shapes.Greeter", greeter, 0, -1, null),
                new Refusal("the most negative length", "fixture.shapes.Greeter", greeter, 5, Integer.MIN_VALUE,
                        null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void aRefusedDefinitionGivesNullAndOnlyTheVmsException(Refusal refusal) {
        PlainLoader loader = freshLoader();
        if (refusal.expected == null) {
            assertNull(JVM.defineClass0(loader, refusal.name, refusal.array, refusal.offset, refusal.length));
            return;
        }
        Throwable thrown = assertThrows(Throwable.class,
                () -> JVM.defineClass0(loader, refusal.name, refusal.array, refusal.offset, refusal.length));
        assertEquals(refusal.expected, thrown.getClass(), thrown::toString);
    }

    /** A name of exactly {@code bytes} encoded bytes: a package, then a class of filler. */
    static String asciiName(int bytes) {
        return "p." + "C".repeat(bytes - 2);
    }

    static Stream<String> names() {
        return Stream.of(
                "a.b.C",
                asciiName(127),
                asciiName(128),
                asciiName(300),
                "grüße.straße.Ωmega",
                // 67 characters, 130 encoded bytes: the buffer is sized by bytes
                "p." + "é".repeat(63) + ".K",
                // supplementary characters take six bytes each in modified UTF-8
                "\uD835\uDC9E.\uD835\uDC9F.E");
    }

    /** The length of a name in the modified UTF-8 that JNI hands out. */
    static int encodedLength(String name) {
        int length = 0;
        for (char c : name.toCharArray()) {
            length += c != 0 && c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
        return length;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("names")
    void everyDotOfTheNameBecomesASlash(String name) {
        byte[] bytes = ClassFiles.minimal(name.replace('.', '/'));
        boolean needsHeapName = encodedLength(name) >= 128;
        long allocations = ReferenceHost.allocations(HostAccounting.LIBRARY_TAGS);

        Class<?> defined = JVM.defineClass0(freshLoader(), name, bytes, 0, bytes.length);

        assertNotNull(defined);
        assertEquals(name, defined.getName());
        assertEquals(needsHeapName ? 2 : 1, ReferenceHost.allocations(HostAccounting.LIBRARY_TAGS) - allocations,
                "blocks for a name of " + encodedLength(name) + " encoded bytes");
    }

    @Test
    void aShortageOfMemoryGivesNullWithoutAnException() {
        String longName = asciiName(200);
        byte[] bytes = ClassFiles.minimal(longName.replace('.', '/'));
        PlainLoader loader = freshLoader();

        ReferenceHost.failAllocation(HostAccounting.LIBRARY_TAGS, 0);
        assertNull(JVM.defineClass0(loader, longName, bytes, 0, bytes.length), "no block for the body");
        ReferenceHost.failAllocation(HostAccounting.LIBRARY_TAGS, 1);
        assertNull(JVM.defineClass0(loader, longName, bytes, 0, bytes.length), "no block for the long name");

        ReferenceHost.clearFailures();
        assertNotNull(JVM.defineClass0(loader, longName, bytes, 0, bytes.length), "a failed try defined the class");
    }

    static Stream<Path> realWorldJars() {
        String jars = System.getProperty("vetl.test.realWorldJars", "");
        return Arrays.stream(jars.split(":")).filter(jar -> !jar.isEmpty()).map(Path::of);
    }

    static String outcome(Supplier<Class<?>> definition) {
        try {
            Class<?> defined = definition.get();
            return defined == null ? "null without an exception" : "defined " + defined.getName();
        } catch (Throwable thrown) {
            return thrown.getClass().getName();
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("realWorldJars")
    void everyClassOfARealJarEndsAsClassLoaderDefineClassEnds(Path jar, TestReporter reporter) throws IOException {
        assertTrue(Files.isRegularFile(jar), jar + " is missing");
        List<String> mismatches = new ArrayList<>();
        List<String> refusedByBoth = new ArrayList<>();
        int classes = 0;
        int defined = 0;
        URL[] everyJar = realWorldJars().map(DefineClassTest::url).toArray(URL[]::new);
        try (ZipFile zip = new ZipFile(jar.toFile());
                URLClassLoader supertypes = new URLClassLoader(everyJar, ClassLoader.getPlatformClassLoader())) {
            for (Enumeration<? extends ZipEntry> entries = zip.entries(); entries.hasMoreElements();) {
                ZipEntry entry = entries.nextElement();
                if (!entry.getName().endsWith(".class")) {
                    continue;
                }
                byte[] bytes;
                try (InputStream in = zip.getInputStream(entry)) {
                    bytes = in.readAllBytes();
                }
                String name = entry.getName().replaceFirst("^META-INF/versions/[0-9]+/", "")
                        .replaceFirst("\\.class$", "").replace('/', '.');
                byte[] array = embedded(bytes, 3, 5);
                String viaLibrary = outcome(() -> JVM.defineClass0(new PlainLoader(supertypes), name, array, 3,
                        bytes.length));
                String viaJava = outcome(() -> new PlainLoader(supertypes).defineDirectly(name, bytes));
                classes++;
                if (viaJava.startsWith("defined ")) {
                    defined++;
                } else if (viaLibrary.equals(viaJava)) {
                    refusedByBoth.add(name + " (" + viaJava + ")");
                }
                if (!viaLibrary.equals(viaJava)) {
                    mismatches.add(entry.getName() + ": defineClass0 gives " + viaLibrary
                            + ", ClassLoader.defineClass gives " + viaJava);
                }
            }
        }
        reporter.publishEntry(jar.getFileName().toString(), classes + " classes, " + defined + " defined"
                + (refusedByBoth.isEmpty() ? "" : "; refused alike: " + String.join(", ", refusedByBoth)));
        assertEquals(List.of(), mismatches, mismatches.size() + " of " + classes + " classes end differently");
        assertTrue(defined > 0, "no class of " + jar + " could be defined at all");
    }

    static URL url(Path jar) {
        try {
            return jar.toUri().toURL();
        } catch (IOException impossible) {
            throw new IllegalStateException(impossible);
        }
    }
}
