package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.reflect.Method;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import jdk.jfr.EventType;
import jdk.jfr.FlightRecorder;
import jdk.jfr.Recording;
import jdk.jfr.consumer.RecordedEvent;
import jdk.jfr.consumer.RecordingFile;
import norv.tracing.dtrace.jfr.ProviderEvents;
import norv.tracing.dtrace.jfr.ProviderSwitch;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.Opcodes;

/**
 * A provider of many probes that share one name, as a {@link DTraceProvider}
 * may have them: JFR gets a distinct event name for each, and every probe
 * call is recorded under its own. The provider object is generated for an
 * interface made here, and reads the activation of that description (which
 * {@link Tracing#newProvider} would refuse, the names being equal), so this
 * test lives in the framework's package. It runs without -Xcheck:jni: on
 * JDK 17 the checker makes an activation of this size take many seconds,
 * and JFR's own natives overflow its count of local references when a
 * recording changes the settings of so many event types.
 */
@Tag("jfr-many-probes")
class SameEventNamesTest {
    // JDK 11's JFR registers event types ever slower as their number grows
    // (2,000 took 74 s, 20,000 had not registered after eight minutes): fewer
    // there.
    private static final int PROBES = Runtime.version().feature() >= 17 ? 20_000 : 1_000;
    private static final String PROVIDER = "samenames";
    private static final String MODULE = "samenames-module";

    @TempDir
    Path folder;

    /** An interface of {@code count} probe methods {@code p<i>(long)}, defined in a loader of its own. */
    static Class<?> manyProbes(int count) {
        ClassWriter writer = new ClassWriter(0);
        writer.visit(Opcodes.V11, Opcodes.ACC_PUBLIC | Opcodes.ACC_INTERFACE | Opcodes.ACC_ABSTRACT,
                "samenames/ManyProbes", null, "java/lang/Object", null);
        for (int index = 0; index < count; index++) {
            writer.visitMethod(Opcodes.ACC_PUBLIC | Opcodes.ACC_ABSTRACT, "p" + index, "(J)V", null, null)
                    .visitEnd();
        }
        writer.visitEnd();
        byte[] bytes = writer.toByteArray();
        return new ClassLoader(SameEventNamesTest.class.getClassLoader()) {
            Class<?> define() {
                return defineClass("samenames.ManyProbes", bytes, 0, bytes.length);
            }
        }.define();
    }

    @Test
    void probesOfOneNameAreEventsOfDistinctNamesEachRecordedWithJfrOnAndNoneWithItOff() throws Throwable {
        Class<?> probeInterface = manyProbes(PROBES);
        // In the order of the interface's own description, which the
        // generated class numbers its probes by.
        DTraceProbe[] own = Tracing.describe(probeInterface).getProbes();
        Method[] methods = new Method[own.length];
        DTraceProbe[] probes = new DTraceProbe[own.length];
        for (int index = 0; index < own.length; index++) {
            methods[index] = own[index].getMethod();
            probes[index] = new DTraceProbe(methods[index], "", "same");
        }
        DTraceProvider description = new DTraceProvider(PROVIDER, probes, Map.of());
        Object provider = GeneratedProviders.create(probeInterface, description);
        List<MethodHandle> calls = new ArrayList<>(PROBES);
        for (Method method : methods) {
            calls.add(MethodHandles.publicLookup().unreflect(method)
                    .asType(MethodType.methodType(void.class, Object.class, long.class)));
        }

        // The first keeps the name, the others take _2, _3 ... in order.
        Path file = folder.resolve("samenames.jfr");
        try (Activation activation = Tracing.activate(MODULE, description); Recording recording = new Recording()) {
            assertTrue(activation.backends().contains(Backend.JFR), activation.toString());
            recording.setSettings(Map.of(ProviderSwitch.NAME + "#" + ProviderSwitch.PROVIDERS, PROVIDER,
                    ProviderSwitch.NAME + "#enabled", "true"));
            recording.start();
            for (int index = 0; index < PROBES; index++) {
                calls.get(index).invokeExact(provider, (long) index);
            }
            recording.stop();
            recording.dump(file);
        }
        Map<String, Long> recorded = new HashMap<>();
        for (RecordedEvent event : RecordingFile.readAllEvents(file)) {
            String name = event.getEventType().getName();
            if (name.startsWith(PROVIDER + ".")) {
                Long earlier = recorded.put(name, event.getLong("arg0"));
                assertEquals(null, earlier, () -> name + " recorded twice");
            }
        }
        assertEquals(PROBES, recorded.size(), "one event of its own name for each probe");
        // The probe at each index was called with its index.
        for (int index = 0; index < PROBES; index++) {
            String name = PROVIDER + ".same" + (index == 0 ? "" : "_" + (index + 1));
            assertEquals((long) index, recorded.get(name), name);
        }

        System.setProperty(ProviderEvents.PROPERTY, "off");
        try (Activation activation = Tracing.activate(MODULE, description)) {
            assertFalse(activation.backends().contains(Backend.JFR), activation.toString());
            for (EventType type : FlightRecorder.getFlightRecorder().getEventTypes()) {
                assertFalse(type.getName().startsWith(PROVIDER + "."), type.getName());
            }
            for (int index = 0; index < PROBES; index++) {
                calls.get(index).invokeExact(provider, (long) index);  // nothing to record, nothing thrown
            }
        } finally {
            System.clearProperty(ProviderEvents.PROPERTY);
        }
    }
}
