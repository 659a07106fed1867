package norv.tracing.dtrace.jfr.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.function.BooleanSupplier;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import jdk.jfr.Configuration;
import jdk.jfr.EventType;
import jdk.jfr.FlightRecorder;
import jdk.jfr.Recording;
import jdk.jfr.SettingDescriptor;
import jdk.jfr.consumer.RecordingFile;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Backend;
import norv.tracing.dtrace.Probe;
import norv.tracing.dtrace.Tracing;
import norv.tracing.dtrace.jfr.EventClassFiles;
import norv.tracing.dtrace.jfr.ProbeDescription;
import norv.tracing.dtrace.jfr.ProviderEvents;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.objectweb.asm.AnnotationVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;
import org.objectweb.asm.Type;

/**
 * The JFR backend through the public API, in a JVM on the full reference
 * host, with recordings of the test's own made through JFR's API. Each test
 * uses providers of its own name, so that no recording of one enables
 * another's probes.
 */
@Tag("jfr-api")
class JfrBackendTest {
    private static final long SEEN_NANOS = 30_000_000_000L;

    @TempDir
    Path folder;

    @ProviderName("my-shop.v2")
    interface Refused {
        @ProbeName("order-start")
        void dash();

        @ProbeName("1st")
        void digit();

        @ProbeName("new")
        void keyword();

        @ProbeName("a+b")
        void plus();

        @ProbeName("\u00e9t\u00e9")
        void accented();

        @ProbeName("\ud834\udd1eclef")
        void beyondTheBasicPlane();
    }

    @ProviderName("clashes")
    interface Clashes {
        @ProbeName("order-start")
        void mapped();

        @ProbeName("order_start")
        void asWritten();

        @FunctionName("left")
        @ProbeName("same")
        void left();

        @FunctionName("right")
        @ProbeName("same")
        void right();

        @ProbeName("twice")
        void noFunction();

        @FunctionName("f")
        @ProbeName("twice")
        void withFunction();
    }

    @ProviderName("fields")
    interface Fields {
        void reserved(long duration, String eventThread, int stackTrace, long startTime);

        void clashing(long duration, long duration_);
    }

    static Stream<Arguments> names() {
        return Stream.of(
                Arguments.of(Refused.class, List.of("my_shop_v2.order_start", "my_shop_v2._1st", "my_shop_v2.new_",
                        "my_shop_v2.a_b", "my_shop_v2.\u00e9t\u00e9", "my_shop_v2._clef")),
                Arguments.of(Clashes.class, List.of("clashes.order_start", "clashes.order_start_2",
                        "clashes.left.same", "clashes.right.same", "clashes.twice", "clashes.f.twice")));
    }

    @ParameterizedTest
    @MethodSource("names")
    void eventNamesAreJavaIdentifiersAndDistinct(Class<?> providerInterface, List<String> expected) {
        Object provider = Tracing.newProvider(providerInterface);
        try (Activation activation = Tracing.activate("names", provider)) {
            assertEquals(new TreeSet<>(expected), new TreeSet<>(typesOf(activation).keySet()));
        }
    }

    @Test
    void fieldsNamedAsAnEventsOwnAreSuffixed() {
        Fields fields = Tracing.newProvider(Fields.class);
        try (Activation activation = Tracing.activate("fields-module", fields)) {
            Map<String, EventType> types = typesOf(activation);
            assertEquals(List.of("duration_", "eventThread_", "stackTrace_", "startTime_"),
                    argumentFields(types.get("fields.reserved")));
            assertEquals(List.of("duration_", "duration__2"), argumentFields(types.get("fields.clashing")));
        }
    }

    @ProviderName("lifecycle")
    interface Lifecycle {
        void step(long value);
    }

    @Test
    void theBackendsSayWhatHoldsTheActivationAndCloseUnregisters() {
        Lifecycle lifecycle = Tracing.newProvider(Lifecycle.class);
        Activation activation = Tracing.activate("lifecycle-module", lifecycle);
        EventType type;
        try {
            assertEquals(Set.of(Backend.HOST, Backend.JFR), activation.backends());
            type = typesOf(activation).get("lifecycle.step");
            assertEquals(List.of("lifecycle", "lifecycle-module"), type.getCategoryNames());
            assertFalse(type.isEnabled(), "disabled until a recording asks");
            Map<String, String> defaults = type.getSettingDescriptors().stream()
                    .collect(Collectors.toMap(SettingDescriptor::getName, SettingDescriptor::getDefaultValue));
            assertEquals("false", defaults.get("enabled"));
            assertEquals("true", defaults.get("stackTrace"));
        } finally {
            activation.close();
        }
        assertEquals(Set.of(), activation.backends());
        assertFalse(FlightRecorder.getFlightRecorder().getEventTypes().contains(type), "unregistered at close");
        activation.close();
        assertEquals(Set.of(), activation.backends());

        System.setProperty(ProviderEvents.PROPERTY, "off");
        try (Activation without = Tracing.activate("lifecycle-module", lifecycle)) {
            assertEquals(Set.of(Backend.HOST), without.backends());
            assertEquals(Map.of(), typesOf(without));
        } finally {
            System.clearProperty(ProviderEvents.PROPERTY);
        }
    }

    @ProviderName("startstop")
    interface StartStop {
        void tick(long sequence);
    }

    @Test
    void aRecordingEnablesItsProbesFromItsStartToItsStop() throws Exception {
        StartStop probes = Tracing.newProvider(StartStop.class);
        try (Activation activation = Tracing.activate("startstop-module", probes);
                Recording recording = new Recording()) {
            Probe tick = activation.probe(probes, "tick");
            recording.enable("startstop.tick").withoutStackTrace();
            probes.tick(1);
            assertFalse(tick.isEnabled(), "before the start");
            recording.start();
            assertTrue(tick.isEnabled(), "as soon as start returns");
            probes.tick(2);
            probes.tick(3);
            recording.stop();
            assertFalse(tick.isEnabled(), "as soon as stop returns");
            probes.tick(4);
            assertEquals(List.of("startstop.tick sequence=long:2", "startstop.tick sequence=long:3"),
                    events(recording, "startstop-module"));
        }
    }

    @ProviderName("running")
    interface Running {
        void tick(long sequence);
    }

    @Test
    void settingsChangedInARunningRecordingAreSeen() throws Exception {
        Running probes = Tracing.newProvider(Running.class);
        try (Activation activation = Tracing.activate("running-module", probes);
                Recording recording = new Recording()) {
            Probe tick = activation.probe(probes, "tick");
            recording.start();
            assertFalse(tick.isEnabled());
            // No listener hears of this: the framework's period does.
            recording.enable("running.tick");
            assertTrue(await(tick::isEnabled), "enabled in the running recording");
            probes.tick(1);
            recording.disable("running.tick");
            assertTrue(await(() -> !tick.isEnabled()), "disabled in the running recording");
            recording.stop();
            assertEquals(List.of("running.tick sequence=long:1"), events(recording, "running-module"));
        }
    }

    @ProviderName("alpha")
    interface Alpha {
        void on(long value);

        void off(long value);
    }

    @ProviderName("beta")
    interface Beta {
        void unasked(long value);
    }

    @ProviderName("gamma")
    interface Gamma {
        void later(long value);
    }

    @Test
    void theJarsSettingsEnableTheProvidersTheyNameAndLeaveEachProbesOwnSetting() throws Exception {
        Map<String, String> settings;
        try (Reader jfc = new InputStreamReader(ProviderEvents.class.getResourceAsStream("/vetl.jfc"),
                StandardCharsets.UTF_8)) {
            settings = new HashMap<>(Configuration.create(jfc).getSettings());
        }
        settings.put("vetl.Providers#providers", "alpha, gamma");
        settings.put("alpha.off#enabled", "false");
        Alpha alpha = Tracing.newProvider(Alpha.class);
        Beta beta = Tracing.newProvider(Beta.class);
        Gamma gamma = Tracing.newProvider(Gamma.class);
        try (Activation activation = Tracing.activate("switched", alpha, beta);
                Recording recording = new Recording(settings)) {
            recording.start();
            assertTrue(activation.probe(alpha, "on").isEnabled());
            assertFalse(activation.probe(alpha, "off").isEnabled(), "its own setting stays");
            assertFalse(activation.probe(beta, "unasked").isEnabled(), "a provider not named");
            alpha.on(1);
            alpha.off(2);
            beta.unasked(3);
            try (Activation late = Tracing.activate("switched", gamma)) {
                assertTrue(late.probe(gamma, "later").isEnabled(), "activated while the recording runs");
                gamma.later(4);
            }
            recording.stop();
            assertEquals(List.of("alpha.on value=long:1", "gamma.later value=long:4"), events(recording, "switched"));
        }
    }

    @ProviderName("twice")
    interface Twice {
        void fired(long value);
    }

    @Test
    void aProviderInTwoActivationsRecordsOnceInEachModule() throws Exception {
        Twice twice = Tracing.newProvider(Twice.class);
        try (Activation first = Tracing.activate("first-module", twice);
                Activation second = Tracing.activate("second-module", twice);
                Recording recording = new Recording()) {
            recording.enable("twice.fired");
            recording.start();
            twice.fired(5);
            recording.stop();
            assertEquals(List.of("twice.fired value=long:5"), events(recording, "first-module"));
            assertEquals(List.of("twice.fired value=long:5"), events(recording, "second-module"));
            assertTrue(first.isActive() && second.isActive());
        }
    }

    @ProviderName("closing")
    interface Closing {
        void after(long value);
    }

    @Test
    void aProbeCalledAfterCloseRecordsNothing() throws Exception {
        Closing closing = Tracing.newProvider(Closing.class);
        try (Recording recording = new Recording()) {
            recording.enable("closing.after");
            recording.start();
            Activation activation = Tracing.activate("closing-module", closing);
            Probe after = activation.probe(closing, "after");
            assertTrue(after.isEnabled());
            closing.after(1);
            activation.close();
            assertFalse(after.isEnabled());
            closing.after(2);
            recording.stop();
            assertEquals(List.of("closing.after value=long:1"), events(recording, "closing-module"));
        }
    }

    @ProviderName("refused_partway")
    interface RefusedPartway {
        void first(long value);

        void second(long value);
    }

    // The JDK takes the first probe's event class and refuses the second's:
    // the event factory's types stand for both, each listed once in the
    // metadata of a recording that ran meanwhile, and they record.
    @Test
    void eventClassesRefusedPartwayLeaveTheFactorysTypesAlone() throws Exception {
        EventClassFiles firstOnly = (internalName, probe) -> probe.eventName().endsWith(".first")
                ? emptyEventClass(internalName, probe) : new byte[] {(byte) 0xca, (byte) 0xfe};
        Path file = folder.resolve("partway.jfr");
        try (Recording recording = new Recording()) {
            recording.enable("refused_partway.first").withoutStackTrace();
            recording.enable("refused_partway.second").withoutStackTrace();
            recording.start();
            ProviderEvents events = ProviderEvents.register("partway-module",
                    Tracing.describe(RefusedPartway.class), firstOnly);
            try {
                List<String> names = events.eventNames();
                for (int probe = 0; probe < names.size(); probe++) {
                    assertEquals(1, events.enabled()[probe], names.get(probe) + " enabled");
                    events.fire(probe, new Object[] {(long) probe});
                }
                recording.dump(file);
            } finally {
                events.close();
            }
        }
        assertEquals(List.of("refused_partway.first value=long:0", "refused_partway.second value=long:1"),
                RecordingCheck.events(file, "partway-module").stream().sorted().collect(Collectors.toList()));
        try (RecordingFile read = new RecordingFile(file)) {
            assertEquals(List.of("refused_partway.first", "refused_partway.second"), read.readEventTypes().stream()
                    .map(EventType::getName).filter(name -> name.startsWith("refused_partway."))
                    .sorted().collect(Collectors.toList()));
        }
    }

    // An event class JFR takes: the probe's name and fields, and a fire
    // method that records nothing.
    private static byte[] emptyEventClass(String internalName, ProbeDescription probe) {
        ClassWriter file = new ClassWriter(ClassWriter.COMPUTE_FRAMES | ClassWriter.COMPUTE_MAXS);
        file.visit(Opcodes.V11, Opcodes.ACC_PUBLIC | Opcodes.ACC_FINAL | Opcodes.ACC_SUPER, internalName, null,
                "jdk/jfr/Event", null);
        AnnotationVisitor name = file.visitAnnotation("Ljdk/jfr/Name;", true);
        name.visit("value", probe.eventName());
        name.visitEnd();
        StringBuilder parameters = new StringBuilder("(");
        for (int index = 0; index < probe.fieldCount(); index++) {
            String descriptor = Type.getDescriptor(probe.fieldType(index));
            file.visitField(Opcodes.ACC_PUBLIC, probe.fieldName(index), descriptor, null, null).visitEnd();
            parameters.append(descriptor);
        }
        MethodVisitor constructor = file.visitMethod(Opcodes.ACC_PUBLIC, "<init>", "()V", null, null);
        constructor.visitCode();
        constructor.visitVarInsn(Opcodes.ALOAD, 0);
        constructor.visitMethodInsn(Opcodes.INVOKESPECIAL, "jdk/jfr/Event", "<init>", "()V", false);
        constructor.visitInsn(Opcodes.RETURN);
        constructor.visitMaxs(0, 0);
        constructor.visitEnd();
        MethodVisitor fire = file.visitMethod(Opcodes.ACC_PUBLIC | Opcodes.ACC_STATIC, EventClassFiles.FIRE,
                parameters.append(")V").toString(), null, null);
        fire.visitCode();
        fire.visitInsn(Opcodes.RETURN);
        fire.visitMaxs(0, 0);
        fire.visitEnd();
        file.visitEnd();
        return file.toByteArray();
    }

    // The event types of an activation's providers, by name: those in a
    // category of its module.
    private static Map<String, EventType> typesOf(Activation activation) {
        Map<String, EventType> types = new HashMap<>();
        for (EventType type : FlightRecorder.getFlightRecorder().getEventTypes()) {
            List<String> categories = type.getCategoryNames();
            if (categories.size() == 2 && categories.get(1).equals(activation.getModuleName())) {
                types.put(type.getName(), type);
            }
        }
        return types;
    }

    private static List<String> argumentFields(EventType type) {
        return type.getFields().stream().map(field -> field.getName())
                .filter(name -> !Set.of("startTime", "duration", "eventThread", "stackTrace").contains(name))
                .collect(Collectors.toList());
    }

    private List<String> events(Recording recording, String module) throws Exception {
        Path file = folder.resolve(recording.getId() + ".jfr");
        recording.dump(file);
        return RecordingCheck.events(file, module);
    }

    private static boolean await(BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + SEEN_NANOS;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) {
                return false;
            }
            Thread.sleep(10);
        }
        return true;
    }
}
