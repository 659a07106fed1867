package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.norv.tracing.dtrace.ArgsAttributes;
import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.FunctionAttributes;
import com.norv.tracing.dtrace.ModuleAttributes;
import com.norv.tracing.dtrace.NameAttributes;
import com.norv.tracing.dtrace.ProviderAttributes;
import com.norv.tracing.dtrace.StabilityLevel;
import java.lang.annotation.Annotation;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;
import norv.tracing.dtrace.ScriptedProvider.Fault;
import norv.tracing.dtrace.host.ReferenceHost;
import norv.tracing.dtrace.host.Registration;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** activate0 against the full reference host: what the host receives, and every way reading can stop. */
@Tag("full")
class ActivationTest {
    @BeforeAll
    static void bindHost() {
        assertTrue(JVM.isSupported0());
    }

    @AfterEach
    void everythingReleased() {
        ReferenceHost.setRefuseActivation(false);
        ReferenceHost.clearFailures();
        assertEquals(0, ReferenceHost.activationCount(), "a test left an activation live");
        HostAccounting.assertOnlyHostRecordLive();
    }

    static DTraceProbe probe(String method, String function, String name) {
        return new DTraceProbe(TracedMethods.method(method), function, name);
    }

    /** The fifteen encodings a provider of these attribute groups must register. */
    static int[] encodings(Map<Class<? extends Annotation>, Attributes> groups) {
        int[] expected = new int[15];
        for (int group = 0; group < 5; group++) {
            Attributes attributes = groups.getOrDefault(Attributes.GROUPS.get(group), Attributes.DEFAULT);
            expected[3 * group] = attributes.getNameStability().getEncoding();
            expected[3 * group + 1] = attributes.getDataStability().getEncoding();
            expected[3 * group + 2] = attributes.getDependencyClass().getEncoding();
        }
        return expected;
    }

    static void assertRegistered(Registration.Provider registered, String name, int[] attributes,
            DTraceProbe... probes) {
        assertEquals(name, registered.name);
        assertArrayEquals(attributes, registered.attributes, () -> "attributes of " + name);
        assertEquals(probes.length, registered.probes.size(), () -> "probes of " + name);
        for (int index = 0; index < probes.length; index++) {
            Registration.Probe probe = registered.probes.get(index);
            String where = name + " probe " + index;
            assertEquals(probes[index].getFunctionName(), probe.function, where);
            assertEquals(probes[index].getProbeName(), probe.name, where);
            assertEquals(ReferenceHost.methodId(probes[index].getMethod()), probe.methodId, where);
            assertNotEquals(0, probe.methodId, where);
        }
    }

    @Test
    void theHostHoldsAnExactCopy() {
        Map<Class<? extends Annotation>, Attributes> allGroups = Map.of(
                ProviderAttributes.class, new Attributes(StabilityLevel.STABLE, StabilityLevel.EVOLVING,
                        DependencyClass.COMMON),
                ModuleAttributes.class, new Attributes(StabilityLevel.EXTERNAL, StabilityLevel.UNSTABLE,
                        DependencyClass.CPU),
                FunctionAttributes.class, new Attributes(StabilityLevel.INTERNAL, StabilityLevel.STANDARD,
                        DependencyClass.PLATFORM),
                NameAttributes.class, new Attributes(StabilityLevel.OBSOLETE, StabilityLevel.PRIVATE,
                        DependencyClass.GROUP),
                ArgsAttributes.class, new Attributes(StabilityLevel.STANDARD, StabilityLevel.INTERNAL,
                        DependencyClass.ISA));
        Map<Class<? extends Annotation>, Attributes> oneGroup = Map.of(
                NameAttributes.class, new Attributes(StabilityLevel.EVOLVING, StabilityLevel.STABLE,
                        DependencyClass.COMMON));
        DTraceProbe[] fileProbes = {probe("open", "open", "entry"), probe("read", "read", "return"),
                probe("close", "close", "entry")};
        DTraceProbe[] wideProbes = {probe("onInstance", "fünf-ƒ", "\uD835\uDC9E-☃"), probe("open", "", "x")};
        Object[] providers = {
                new DTraceProvider("files", fileProbes, allGroups),
                new DTraceProvider("nothing", new DTraceProbe[0], Map.of()),
                new DTraceProvider("grüße", wideProbes, oneGroup)};

        long handle = JVM.activate0("module-ü", providers);
        assertNotEquals(0, handle);
        Registration registration = ReferenceHost.registration(handle);
        JVM.dispose0(handle);

        assertNotNull(registration);
        assertEquals("module-ü", registration.module);
        assertEquals(3, registration.providers.size());
        assertAll(
                () -> assertRegistered(registration.providers.get(0), "files",
                        new int[] {6, 5, 5, 3, 4, 1, 0, 7, 2, 2, 1, 3, 7, 0, 4}, fileProbes),
                () -> assertRegistered(registration.providers.get(1), "nothing", encodings(Map.of())),
                () -> assertRegistered(registration.providers.get(2), "grüße", encodings(oneGroup), wideProbes));
        assertArrayEquals(encodings(allGroups), registration.providers.get(0).attributes);
    }

    @Test
    void isEnabledFollowsTheHostAndDisposalWithdraws() {
        DTraceProbe open = probe("open", "open", "entry");
        DTraceProbe read = probe("read", "read", "entry");
        long handle = JVM.activate0("enabled", new Object[] {
                new DTraceProvider("toggled", new DTraceProbe[] {open, read}, Map.of())});
        assertNotEquals(0, handle);

        assertFalse(JVM.isEnabled0(open.getMethod()));
        assertEquals(1, ReferenceHost.setProbeEnabled(open.getMethod(), true));
        assertTrue(JVM.isEnabled0(open.getMethod()));
        assertFalse(JVM.isEnabled0(read.getMethod()));
        assertEquals(1, ReferenceHost.setProbeEnabled(open.getMethod(), false));
        assertFalse(JVM.isEnabled0(open.getMethod()));
        assertEquals(1, ReferenceHost.setProbeEnabled(read.getMethod(), true));
        assertTrue(JVM.isEnabled0(read.getMethod()));

        JVM.dispose0(handle);
        assertNull(ReferenceHost.registration(handle));
        assertFalse(JVM.isEnabled0(read.getMethod()));
        assertEquals(0, ReferenceHost.setProbeEnabled(read.getMethod(), true), "the probe outlived its disposal");
    }

    @Test
    void anEmptyProvidersArrayIsActivatedAsSuch() {
        long calls = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        long handle = JVM.activate0("empty", new Object[0]);
        assertNotEquals(0, handle);
        Registration registration = ReferenceHost.registration(handle);
        JVM.dispose0(handle);
        assertEquals(calls + 1, ReferenceHost.entryPointCalls("JVM_DTraceActivate"));
        assertEquals("empty", registration.module);
        assertEquals(0, registration.providers.size());
    }

    @Test
    void nullNamesReachTheHostAsNull() {
        DTraceProbe unnamed = new ScriptedProbe(TracedMethods.method("open"), "f", "p", "getFunctionName",
                Fault.RETURN_NULL);
        DTraceProbe nameless = new ScriptedProbe(TracedMethods.method("read"), "f", "p", "getProbeName",
                Fault.RETURN_NULL);
        ScriptedProvider provider = new ScriptedProvider("ignored", unnamed, nameless)
                .failing("getProviderName", null, Fault.RETURN_NULL);
        long handle = JVM.activate0(null, new Object[] {provider});
        assertNotEquals(0, handle);
        Registration registration = ReferenceHost.registration(handle);
        JVM.dispose0(handle);

        assertNull(registration.module);
        Registration.Provider registered = registration.providers.get(0);
        assertNull(registered.name);
        assertNull(registered.probes.get(0).function);
        assertEquals("p", registered.probes.get(0).name);
        assertEquals("f", registered.probes.get(1).function);
        assertNull(registered.probes.get(1).name);
    }

    @Test
    void aRefusalIsReturnedAsZero() {
        long calls = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        ReferenceHost.setRefuseActivation(true);
        long handle = JVM.activate0("refused", new Object[] {
                new DTraceProvider("p", new DTraceProbe[] {probe("open", "open", "entry")}, Map.of())});
        assertEquals(0, handle);
        assertEquals(calls + 1, ReferenceHost.entryPointCalls("JVM_DTraceActivate"));
    }

    /** One way for reading to stop: the providers, and what must reach the caller of activate0. */
    static final class Stop {
        final String description;
        final Object[] providers;
        final Class<? extends Throwable> expected;
        final String message;        // exactly, when not null
        final Throwable instance;    // the very one, when not null

        Stop(String description, Object[] providers, Class<? extends Throwable> expected, String message,
                Throwable instance) {
            this.description = description;
            this.providers = providers;
            this.expected = expected;
            this.message = message;
            this.instance = instance;
        }

        @Override
        public String toString() {
            return description;
        }
    }

    static DTraceProvider good(String name) {
        return new DTraceProvider(name, new DTraceProbe[] {probe("open", "open", "entry"),
                probe("close", "close", "return")}, Map.of());
    }

    static Stop thrownBy(String description, ScriptedProvider faulty) {
        return new Stop(description, new Object[] {good("first"), faulty, good("third")},
                IllegalStateException.class, null, faulty.thrown);
    }

    static Stop thrownByProbe(String description, ScriptedProbe faulty) {
        ScriptedProvider provider = new ScriptedProvider("p", probe("open", "open", "entry"), faulty,
                probe("close", "close", "entry"));
        return new Stop(description, new Object[] {provider}, IllegalStateException.class, null, faulty.thrown);
    }

    static Stop nullFrom(String description, Object[] providers, String message) {
        return new Stop(description, providers, NullPointerException.class, message, null);
    }

    static Stream<Stop> stops() {
        return Stream.of(
                thrownBy("getProbes throws", new ScriptedProvider("second").failing("getProbes", null, Fault.THROW)),
                thrownBy("getProviderName throws",
                        new ScriptedProvider("second").failing("getProviderName", null, Fault.THROW)),
                thrownBy("getNameStabilityFor throws for the second group",
                        new ScriptedProvider("second").failing("getNameStabilityFor", ModuleAttributes.class,
                                Fault.THROW)),
                thrownBy("getDataStabilityFor throws for the last group",
                        new ScriptedProvider("second", probe("open", "o", "e")).failing("getDataStabilityFor",
                                ArgsAttributes.class, Fault.THROW)),
                thrownBy("getDependencyClassFor throws for the third group",
                        new ScriptedProvider("second").failing("getDependencyClassFor", FunctionAttributes.class,
                                Fault.THROW)),
                thrownByProbe("a probe's getFunctionName throws", new ScriptedProbe(TracedMethods.method("read"),
                        "read", "entry", "getFunctionName", Fault.THROW)),
                thrownByProbe("a probe's getProbeName throws", new ScriptedProbe(TracedMethods.method("read"),
                        "read", "entry", "getProbeName", Fault.THROW)),
                thrownByProbe("the second probe's getMethod throws", new ScriptedProbe(TracedMethods.method("read"),
                        "read", "entry", "getMethod", Fault.THROW)),
                new Stop("the provider class lacks getProviderName",
                        new Object[] {good("first"), new ProviderWithoutName(probe("open", "o", "e"))},
                        NoSuchMethodError.class, "getProviderName", null),
                new Stop("the providers array is null", null, NullPointerException.class, "providers is null", null),
                nullFrom("a provider is null", new Object[] {good("first"), null, good("third")},
                        "providers[1] is null"),
                nullFrom("getProbes returns null",
                        new Object[] {new ScriptedProvider("p").failing("getProbes", null, Fault.RETURN_NULL)},
                        "providers[0].getProbes() returned null"),
                nullFrom("a probe is null", new Object[] {good("first"), new ScriptedProvider("p",
                        probe("open", "o", "e"), probe("read", "r", "e"), null)},
                        "providers[1].getProbes()[2] is null"),
                nullFrom("getMethod returns null", new Object[] {good("first"), new ScriptedProvider("p",
                        new ScriptedProbe(TracedMethods.method("open"), "o", "e", "getMethod", Fault.RETURN_NULL))},
                        "providers[1].getProbes()[0].getMethod() returned null"),
                nullFrom("a name stability is null", new Object[] {new ScriptedProvider("p").failing(
                        "getNameStabilityFor", NameAttributes.class, Fault.RETURN_NULL)},
                        "providers[0].getNameStabilityFor(NameAttributes) returned null"),
                nullFrom("a data stability is null", new Object[] {new ScriptedProvider("p").failing(
                        "getDataStabilityFor", ProviderAttributes.class, Fault.RETURN_NULL)},
                        "providers[0].getDataStabilityFor(ProviderAttributes) returned null"),
                nullFrom("a dependency class is null", new Object[] {good("a"), good("b"), new ScriptedProvider("p")
                        .failing("getDependencyClassFor", ArgsAttributes.class, Fault.RETURN_NULL)},
                        "providers[2].getDependencyClassFor(ArgsAttributes) returned null"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("stops")
    void aStopReachesTheCallerAndTheHostIsNotCalled(Stop stop) {
        long calls = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        Throwable thrown = assertThrows(Throwable.class, () -> JVM.activate0("stopped", stop.providers));
        assertEquals(stop.expected, thrown.getClass(), () -> "unexpected " + thrown);
        if (stop.instance != null) {
            assertSame(stop.instance, thrown);
        }
        if (stop.message != null && stop.expected == NullPointerException.class) {
            assertEquals(stop.message, thrown.getMessage());
        } else if (stop.message != null) {
            assertTrue(thrown.getMessage().contains(stop.message), thrown.getMessage());
        }
        assertEquals(calls, ReferenceHost.entryPointCalls("JVM_DTraceActivate"), "the host was called");
    }

    /** An allocation of activation's that fails, and whether the activation must still succeed. */
    static final class Shortage {
        final String description;
        final Object[] providers;
        final long skip;
        final boolean activated;

        Shortage(String description, Object[] providers, long skip, boolean activated) {
            this.description = description;
            this.providers = providers;
            this.skip = skip;
            this.activated = activated;
        }

        @Override
        public String toString() {
            return description;
        }
    }

    static Stream<Shortage> shortages() {
        DTraceProvider bare = new DTraceProvider("bare", new DTraceProbe[0], Map.of());
        return Stream.of(
                new Shortage("the provider array", new Object[] {good("a"), good("b")}, 0, false),
                new Shortage("the first probe array", new Object[] {good("a"), good("b")}, 1, false),
                new Shortage("the third probe array", new Object[] {good("a"), good("b"), good("c")}, 3, false),
                new Shortage("the empty provider array", new Object[0], 0, true),
                new Shortage("the empty probe array of a provider without probes",
                        new Object[] {bare, good("b")}, 1, true));
    }

    @ParameterizedTest(name = "no block for {0}")
    @MethodSource("shortages")
    void aShortageOfMemoryStopsWithoutAnException(Shortage shortage) {
        long calls = ReferenceHost.entryPointCalls("JVM_DTraceActivate");
        ReferenceHost.failAllocation(HostAccounting.LIBRARY_TAGS, shortage.skip);
        long handle = JVM.activate0("short", shortage.providers);
        ReferenceHost.clearFailures();
        if (shortage.activated) {
            assertNotEquals(0, handle);
            assertEquals(shortage.providers.length, ReferenceHost.registration(handle).providers.size());
            JVM.dispose0(handle);
        } else {
            assertEquals(0, handle);
        }
        assertEquals(calls + (shortage.activated ? 1 : 0), ReferenceHost.entryPointCalls("JVM_DTraceActivate"));
    }

    @Test
    void aHundredProvidersOfAHundredProbes() {
        String[] methods = {"open", "read", "close", "onInstance"};
        DTraceProvider[] providers = new DTraceProvider[100];
        for (int provider = 0; provider < providers.length; provider++) {
            DTraceProbe[] probes = new DTraceProbe[100];
            for (int index = 0; index < probes.length; index++) {
                probes[index] = probe(methods[(provider + index) % methods.length], "function-" + provider + "-"
                        + index, "probe-" + index);
            }
            providers[provider] = new DTraceProvider("provider-" + provider, probes, Map.of());
        }
        long handle = JVM.activate0("large", providers);
        assertNotEquals(0, handle);
        Registration registration = ReferenceHost.registration(handle);
        JVM.dispose0(handle);

        assertEquals(100, registration.providers.size());
        int[] defaults = encodings(Map.of());
        for (int provider = 0; provider < providers.length; provider++) {
            assertRegistered(registration.providers.get(provider), "provider-" + provider, defaults,
                    providers[provider].getProbes());
        }
    }

    @Test
    void threadsActivateAtTheSameTime() throws Exception {
        int threads = 8;
        int rounds = 100;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<List<Long>>> results = new ArrayList<>();
            for (int thread = 0; thread < threads; thread++) {
                String module = "thread-" + thread;
                results.add(pool.submit(() -> {
                    List<Long> handles = new ArrayList<>();
                    for (int round = 0; round < rounds; round++) {
                        long handle = JVM.activate0(module, new Object[] {good(module + "-" + round)});
                        Registration registration = ReferenceHost.registration(handle);
                        JVM.dispose0(handle);
                        assertEquals(module, registration.module);
                        assertEquals(module + "-" + round, registration.providers.get(0).name);
                        assertEquals(2, registration.providers.get(0).probes.size());
                        handles.add(handle);
                    }
                    return handles;
                }));
            }
            Set<Long> handles = new HashSet<>();
            for (Future<List<Long>> result : results) {
                handles.addAll(result.get());
            }
            assertEquals(threads * rounds, handles.size(), "handles were reused");
            assertFalse(handles.contains(0L));
        } finally {
            pool.shutdownNow();
        }
    }
}
