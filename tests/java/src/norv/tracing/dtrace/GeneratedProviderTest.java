package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import java.util.stream.Collectors;
import norv.tracing.dtrace.spi.ProbeFiring;
import norv.tracing.dtrace.spi.ProviderSites;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The generated provider classes, for every shape of provider interface:
 * each probe method fires its own probe, and only while that probe's flag is
 * raised, with its arguments as they were passed. The flags are a buffer the
 * test writes; the firing records what reaches it.
 */
@Tag("full")
class GeneratedProviderTest {
    /** What reached the firing: the method, the boxed arguments and, on the unboxed path, the words. */
    static final class Recorder implements ProbeFiring {
        final List<Object[]> calls = Collections.synchronizedList(new ArrayList<>());
        ByteBuffer words;
        int[] offsets;

        @Override
        public boolean isAvailable() {
            return true;
        }

        @Override
        public boolean fire(Method probe, Object[] arguments) {
            calls.add(new Object[] {probe, arguments.clone(), null});
            return true;
        }

        @Override
        public boolean fire(Method probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0,
                Object r1, Object r2, Object r3, Object r4, Object r5) {
            // The default turns the words back into boxes; the words are kept to check them too.
            ProbeFiring.super.fire(probe, v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
            calls.get(calls.size() - 1)[2] = new long[] {v0, v1, v2, v3, v4, v5};
            return true;
        }

        /** The test's buffer as the flags, firing into the methods above. */
        @Override
        public ProviderSites sites(long handle, int provider, Method[] probes) {
            return new ProviderSites(words, offsets) {
                @Override
                public void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0,
                        Object r1, Object r2, Object r3, Object r4, Object r5) {
                    Recorder.this.fire(probes[probe], v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
                }

                @Override
                public void fire(int probe, Object[] arguments) {
                    Recorder.this.fire(probes[probe], arguments);
                }
            };
        }
    }

    /** A provider of a generated class, its flags in a buffer the test writes, one word per probe. */
    static final class Harness {
        final Object provider;
        final DTraceProvider description;
        final Recorder recorder = new Recorder();
        final ByteBuffer flags;

        Harness(Class<?> providerInterface) {
            description = Tracing.describe(providerInterface);
            provider = GeneratedProviders.create(providerInterface, description);
            int probes = description.getProbes().length;
            ByteBuffer words = ByteBuffer.allocateDirect(2 * probes);
            flags = words.duplicate().order(ByteOrder.LITTLE_ENDIAN);
            int[] offsets = new int[probes];
            Arrays.setAll(offsets, index -> 2 * index);
            recorder.words = words;
            recorder.offsets = offsets;
            GeneratedProviders.stateOf(provider)
                    .attach(FlagsClassDefiner.define(HostSide.of(recorder, 1, 0, description.getProbes()), null));
        }

        void raiseOnly(int probe) {
            for (int index = 0; index < flags.capacity() / 2; index++) {
                flags.putShort(2 * index, (short) (index == probe ? 1 : 0));
            }
        }
    }

    static Stream<Class<?>> shapes() throws ClassNotFoundException {
        Stream<Class<?>> shapes = Stream.of(ProviderShapes.Overloads.class, ProviderShapes.Texts.class,
                ProviderShapes.Numbers.class, ProviderShapes.Varargs.class, ProviderShapes.Derived.class,
                ProviderShapes.Primitives.class, ProviderShapes.secret(), PackagePrivateProbes.class,
                Class.forName("DefaultPackageProbes"));
        // Seven parameters take the boxed path where probes may have that many.
        return Tracing.MAX_ARGUMENTS >= 7 ? Stream.concat(shapes, Stream.of(ProviderShapes.Seven.class)) : shapes;
    }

    // An argument of each type, distinct from its default and negative where it can be.
    static Object sample(Class<?> type, int position) {
        Map<Class<?>, Object> samples = Map.of(byte.class, (byte) -3, short.class, (short) -300, char.class, '\u00e9',
                int.class, -7 - position, long.class, -1_234_567_890_123L - position, boolean.class, true,
                float.class, -1.5f, double.class, 2.25e300);
        if (type.isPrimitive()) {
            return samples.get(type);
        }
        if (type == String[].class) {
            return new String[] {"a", "\u00fc"};
        }
        if (type == long[].class) {
            return new long[] {1, -2};
        }
        return type == String.class || type == Object.class ? "text " + position : List.of("listed", position);
    }

    @ParameterizedTest
    @MethodSource("shapes")
    void eachProbeMethodFiresItsOwnProbeWithItsArgumentsOnlyWhileRaised(Class<?> providerInterface)
            throws ReflectiveOperationException {
        Harness harness = new Harness(providerInterface);
        Class<?> generated = harness.provider.getClass();
        assertAll("the generated class",
                () -> assertEquals(providerInterface.getName() + GeneratedProviders.SUFFIX, generated.getName()),
                () -> assertSame(providerInterface.getClassLoader(), generated.getClassLoader()),
                () -> assertEquals(providerInterface.getPackageName(), generated.getPackageName()),
                () -> assertTrue(Modifier.isFinal(generated.getModifiers())),
                () -> assertTrue(harness.provider.toString().contains("(generated class "), harness.provider::toString),
                () -> assertSame(harness.description, Tracing.providerOf(harness.provider)));

        DTraceProbe[] probes = harness.description.getProbes();
        for (int raised = -1; raised < probes.length; raised++) {
            harness.raiseOnly(raised);
            harness.recorder.calls.clear();
            List<Object[]> passed = new ArrayList<>();
            for (DTraceProbe probe : probes) {
                Method method = probe.getMethod();
                method.setAccessible(true);
                Class<?>[] types = method.getParameterTypes();
                Object[] arguments = new Object[types.length];
                Arrays.setAll(arguments, index -> sample(types[index], index));
                method.invoke(harness.provider, arguments);
                passed.add(arguments);
            }
            if (raised < 0) {
                assertEquals(List.of(), harness.recorder.calls, "nothing fires while every flag is clear");
                continue;
            }
            String probeName = probes[raised].toString();
            assertEquals(1, harness.recorder.calls.size(), () -> probeName + " alone fires");
            Object[] call = harness.recorder.calls.get(0);
            assertEquals(probes[raised].getMethod(), call[0], probeName);
            assertArrayEquals(passed.get(raised), (Object[]) call[1], probeName + "'s arguments");
        }
    }

    @Test
    void numbersReachTheFiringAsWordsWithTheirSignsAndRawBits() {
        Harness harness = new Harness(ProviderShapes.Primitives.class);
        ProviderShapes.Primitives primitives = (ProviderShapes.Primitives) harness.provider;
        harness.raiseOnly(1);  // integral: the probes are ordered by name
        assertEquals("integral", harness.description.getProbes()[1].getProbeName());
        primitives.integral((byte) -3, (short) -300, '\uffff', Integer.MIN_VALUE, Long.MAX_VALUE, true);
        harness.raiseOnly(0);
        primitives.floating(-0.0f, Double.longBitsToDouble(0x7ff8_0000_0000_0001L));
        assertEquals(2, harness.recorder.calls.size());
        assertArrayEquals(new long[] {-3, -300, 0xffff, Integer.MIN_VALUE, Long.MAX_VALUE, 1},
                (long[]) harness.recorder.calls.get(0)[2]);
        assertArrayEquals(new long[] {0x8000_0000L, 0x7ff8_0000_0000_0001L, 0, 0, 0, 0},
                (long[]) harness.recorder.calls.get(1)[2], "float zero-extended, a NaN's payload kept");
    }

    @Test
    void directCallsFromCompiledCodeFireTheSameWay() {
        Harness harness = new Harness(ProviderShapes.Overloads.class);
        ProviderShapes.Overloads overloads = (ProviderShapes.Overloads) harness.provider;
        int longProbe = Arrays.asList(harness.description.getProbes()).stream().map(DTraceProbe::getProbeName)
                .collect(Collectors.toList()).indexOf("long");
        harness.raiseOnly(longProbe);
        // Enough calls for the JIT to compile the loop and the probe methods.
        for (int round = 0; round < 200_000; round++) {
            overloads.sent(round);
            overloads.sent((long) round);
            overloads.sent();
        }
        assertEquals(200_000, harness.recorder.calls.size());
        assertEquals(199_999L, ((Object[]) harness.recorder.calls.get(199_999)[1])[0]);
        harness.raiseOnly(-1);
        overloads.sent(1L);
        assertEquals(200_000, harness.recorder.calls.size(), "a flag cleared under a compiled loop is seen");
    }

    @Test
    void providersOfOneInterfaceShareTheClassButNotTheirFlags() {
        Harness first = new Harness(ProviderShapes.Texts.class);
        Harness second = new Harness(ProviderShapes.Texts.class);
        assertSame(first.provider.getClass(), second.provider.getClass());
        assertNotEquals(first.provider, second.provider);
        first.raiseOnly(0);
        ((ProviderShapes.Texts) first.provider).event("one");
        ((ProviderShapes.Texts) second.provider).event("two");
        assertEquals(1, first.recorder.calls.size());
        assertEquals(0, second.recorder.calls.size());
    }
}
