package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.lang.management.ManagementFactory;
import java.lang.module.Configuration;
import java.lang.module.ModuleFinder;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;
import jdk.jfr.Recording;
import jdk.jfr.consumer.RecordedEvent;
import jdk.jfr.consumer.RecordingFile;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * What every JVM whose library failed to load must give: the failure kept as
 * the reason, and the public API working with every probe disabled. Each way
 * of failing runs these in a JVM of its own, through a tagged subclass.
 */
abstract class LibraryNotLoadedContract {
    private static final String GENERATED = "(generated class " + ShopProbes.class.getName()
            + GeneratedProviders.SUFFIX + ")";

    @TempDir
    Path folder;

    /** Checks that the failure is the one this JVM's loading must have met. */
    abstract void assertExpectedFailure(Throwable failure);

    @Test
    void theLibraryIsNotLoadedAndTheReasonIsKept() {
        assertFalse(JVM.isLoaded());
        assertExpectedFailure(JVM.loadFailure());
    }

    @Test
    void thePublicApiWorksWithEveryProbeDisabled() throws Exception {
        Method orderPlaced = ShopProbes.class.getMethod("orderPlaced", String.class, int.class);
        assertFalse(Tracing.isSupported());
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        assertTrue(shop.toString().endsWith(GENERATED), shop::toString);
        assertTrue(GeneratedProviders.isGenerated(shop.getClass()), () -> shop.getClass() + " is not generated");
        Activation activation = Tracing.activate("not-loaded", shop);
        try (activation) {
            assertFalse(activation.isActive());
            assertEquals(0, activation.getHandle());
            assertEquals(InactiveReason.LIBRARY_NOT_LOADED, activation.inactiveReason());
            assertFalse(activation.isEnabled(orderPlaced));
            shop.orderPlaced("tea", 1);
        }
        assertEquals(InactiveReason.LIBRARY_NOT_LOADED, activation.inactiveReason(), "closing changed the reason");
    }

    @Test
    void classDefinitionSaysTheLibraryIsMissing() {
        byte[] bytes = ClassFiles.minimal("not/loaded/Defined");
        UnsupportedOperationException missing = assertThrows(UnsupportedOperationException.class,
                () -> ClassDefiner.defineClass(new ClassLoader(getClass().getClassLoader()) {},
                        "not.loaded.Defined", bytes, 0, bytes.length));
        assertSame(JVM.loadFailure(), missing.getCause());
    }

    /**
     * Without the library JFR is the provider's one backend: a recording
     * that enables a probe gets its firings with their values, and nothing
     * fired while no recording asked for it.
     */
    @Test
    void theGeneratedProviderRecordsIntoJfrAlone() throws Exception {
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        assertTrue(shop.toString().endsWith(GENERATED), shop::toString);
        Path file = folder.resolve("recording.jfr");
        try (Activation activation = Tracing.activate("jfr-alone", shop); Recording recording = new Recording()) {
            assertEquals(Set.of(Backend.JFR), activation.backends());
            Probe placed = activation.probe(shop, p -> p.orderPlaced(null, 0));
            shop.orderPlaced("before", 1);
            recording.enable("shop.order_placed").withoutStackTrace();
            recording.start();
            assertTrue(placed.isEnabled(), "the recording enables the probe");
            shop.orderPlaced("tea", 2);
            shop.orderPlaced(null, Integer.MIN_VALUE);
            shop.cartEmptied();
            recording.stop();
            assertFalse(placed.isEnabled(), "the stopped recording disables the probe");
            shop.orderPlaced("after", 3);
            recording.dump(file);
        }
        List<String> recorded = new ArrayList<>();
        for (RecordedEvent event : RecordingFile.readAllEvents(file)) {
            if (event.getEventType().getCategoryNames().contains("jfr-alone")) {
                recorded.add(event.getEventType().getName() + " " + event.getValue("arg0") + " "
                        + event.getValue("arg1"));
            }
        }
        assertEquals(List.of("shop.order_placed tea 2", "shop.order_placed null " + Integer.MIN_VALUE), recorded);
    }

    /**
     * A disabled call of a generated provider reads a flag and allocates
     * nothing, where a proxy would box its arguments into an array: measured
     * by the thread's allocation counter over many calls, once compiled.
     */
    @Test
    void aDisabledCallAllocatesNothing() {
        ShopProbes shop = Tracing.newProvider(ShopProbes.class);
        com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        int calls = 1_000_000;
        try (Activation activation = Tracing.activate("allocation", shop)) {
            assertFalse(activation.probe(shop, p -> p.orderPlaced(null, 0)).isEnabled());
            for (int round = 0; round < 3; round++) {
                callDisabled(shop, calls);
            }
            long before = threads.getCurrentThreadAllocatedBytes();
            callDisabled(shop, calls);
            long allocated = threads.getCurrentThreadAllocatedBytes() - before;
            // A proxy's call allocates 24 bytes or more; this leaves room for
            // the counter's own reads only.
            assertTrue(allocated < calls / 64, allocated + " bytes allocated by " + calls + " disabled calls");
        }
    }

    private static void callDisabled(ShopProbes shop, int calls) {
        for (int index = 0; index < calls; index++) {
            shop.orderPlaced("tea", index);
        }
    }

    /**
     * Without the library a class is defined into a named module's package
     * only where the module opens it to this framework (here, on the class
     * path, to every unnamed module): then it is generated, with the module's
     * access class making the module read the framework; a package only
     * exported keeps the proxy, saying why.
     */
    @Test
    void aNamedModuleGetsAGeneratedClassOnlyWhereItOpensThePackage() throws Exception {
        Path sources = folder.resolve("sources");
        Path classes = folder.resolve("modules");
        String[][] modules = {
            {"nolib.opened", "module nolib.opened { opens nolib.opened; }"},
            {"nolib.exported", "module nolib.exported { exports nolib.exported; }"},
        };
        List<String> files = new ArrayList<>();
        for (String[] module : modules) {
            Path root = sources.resolve(module[0]);
            Path source = root.resolve(module[0].replace('.', '/')).resolve("Probes.java");
            Files.createDirectories(source.getParent());
            Files.writeString(root.resolve("module-info.java"), module[1], StandardCharsets.UTF_8);
            Files.writeString(source, "package " + module[0] + "; public interface Probes { void fired(long value); }",
                    StandardCharsets.UTF_8);
            files.add(root.resolve("module-info.java").toString());
            files.add(source.toString());
        }
        JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
        ByteArrayOutputStream said = new ByteArrayOutputStream();
        List<String> options = new ArrayList<>(List.of("-d", classes.toString(), "--module-source-path",
                sources.toString()));
        options.addAll(files);
        assertEquals(0, javac.run(null, said, said, options.toArray(new String[0])), said::toString);
        Configuration configuration = ModuleLayer.boot().configuration().resolve(ModuleFinder.of(classes),
                ModuleFinder.of(), Set.of("nolib.opened", "nolib.exported"));
        ModuleLayer layer = ModuleLayer.boot().defineModulesWithOneLoader(configuration,
                getClass().getClassLoader());

        Class<?> opened = layer.findLoader("nolib.opened").loadClass("nolib.opened.Probes");
        Object generated = Tracing.newProvider(opened);
        assertTrue(generated.toString().endsWith("(generated class nolib.opened.Probes" + GeneratedProviders.SUFFIX
                + ")"), generated::toString);
        assertTrue(opened.getModule().canRead(GeneratedProvider.class.getModule()), "the module reads the framework");
        // A call links the probe method to the framework's gate: an
        // IllegalAccessError here if the module did not read the framework.
        try (Activation activation = Tracing.activate("named", generated)) {
            assertEquals(Set.of(Backend.JFR), activation.backends());
            opened.getMethod("fired", long.class).invoke(generated, 1L);
        }

        Class<?> exported = layer.findLoader("nolib.exported").loadClass("nolib.exported.Probes");
        Object proxy = Tracing.newProvider(exported);
        assertTrue(proxy.toString().endsWith("the module nolib.exported does not open nolib.exported to the class "
                + "path)"), proxy::toString);
    }
}
