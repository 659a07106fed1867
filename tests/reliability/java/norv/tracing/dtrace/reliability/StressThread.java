package norv.tracing.dtrace.reliability;

import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.StabilityLevel;
import java.lang.annotation.Annotation;
import java.lang.reflect.Method;
import java.util.ArrayDeque;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.locks.Lock;
import norv.tracing.dtrace.Attributes;
import norv.tracing.dtrace.DTraceProbe;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.NativeAccess;
import norv.tracing.dtrace.host.ReferenceHost;

/**
 * One thread of the stress run. Each iteration draws one operation from the
 * thread's own seeded random source and checks its outcome at once. The
 * thread keeps a few of its activations live across iterations, so that many
 * handles of many threads are live together, and tracks how many of its live
 * probes point at each of its methods: no other thread uses those methods, so
 * the host's answer about them is exact.
 */
final class StressThread implements Runnable {
    private static final int LIVE_PER_THREAD = 3;
    // One set of sound providers in this many holds a provider of some 2,100
    // probes. Rare because -Xcheck:jni checks a reference in time that grows
    // with the references live, which makes such an activation take 0.2 s.
    private static final int LARGE_EVERY = 150;
    private static final String[] FUNCTION_NAMES = {
        "", "main", "run", "f\u00fcnf", "\u63a2\u9488", "smile\uD83D\uDE00", "a.b.c", "with space",
    };

    /** An activation of this thread that the host holds. */
    private static final class Live {
        final long handle;
        final ExpectedActivation expected;

        Live(long handle, ExpectedActivation expected) {
            this.handle = handle;
            this.expected = expected;
        }
    }

    /**
     * A class loader of its own for each definition. It defines the jar's other
     * classes itself when asked, so that a class defined through the library
     * shares its runtime package with its supertypes, as package-private ones need.
     */
    private static final class FreshLoader extends ClassLoader {
        private final Map<String, ClassSamples.Sample> jar;

        FreshLoader(Map<String, ClassSamples.Sample> jar) {
            super(ClassLoader.getPlatformClassLoader());
            this.jar = jar;
        }

        @Override
        protected Class<?> findClass(String name) throws ClassNotFoundException {
            ClassSamples.Sample sample = jar.get(name);
            if (sample == null) {
                throw new ClassNotFoundException(name);
            }
            return defineClass(name, sample.bytes, 0, sample.bytes.length);
        }
    }

    private final Stress run;
    private final Checks checks;
    private final Tally tally;
    private final int index;
    private final Random random;
    private final List<Method> hand;
    private final ArrayDeque<Live> mine = new ArrayDeque<>();
    private final Map<Method, Integer> registered = new HashMap<>();
    private int names;  // for names unique to this thread

    StressThread(Stress run, int index) {
        this.run = run;
        this.checks = run.checks;
        this.tally = run.tally;
        this.index = index;
        this.random = new Random(run.seed * 1_000_003L + index);
        this.hand = run.methods.get(index);
    }

    @Override
    public void run() {
        for (int iteration = 0; iteration < run.iterations; iteration++) {
            int draw = random.nextInt(100);
            boolean exclusive = draw < 5;
            Lock lock = exclusive ? run.faultLock.writeLock() : run.faultLock.readLock();
            lock.lock();
            try {
                if (exclusive) {
                    injectFault();
                } else if (draw < 33) {
                    activateSound();
                } else if (draw < 55) {
                    activateMisbehaving();
                } else if (draw < 80) {
                    defineClass();
                } else if (draw < 90) {
                    badInput();
                } else if (draw < 95) {
                    toggleProbe();
                } else {
                    tally.add("op.isSupported0");
                    tally.add("host.isSupported0");
                    checks.check(NativeAccess.isSupported0(), "isSupported0 gave false");
                }
            } catch (Throwable unexpected) {
                checks.fail("thread " + index + " iteration " + iteration + ": " + Stress.stackTrace(unexpected));
            } finally {
                lock.unlock();
            }
        }
        Lock lock = run.faultLock.readLock();
        lock.lock();
        try {
            while (!mine.isEmpty()) {
                dispose(mine.removeFirst());
            }
        } finally {
            lock.unlock();
        }
    }

    // ---- activation ----------------------------------------------------------------------------------------

    private String uniqueName(String kind) {
        return kind + "-t" + index + "-" + names++;
    }

    private String moduleName() {
        return uniqueName(random.nextInt(8) == 0 ? "mod\u00fcl-\u6a21\u5757" : "module");
    }

    private Map<Class<? extends Annotation>, Attributes> randomAttributes() {
        Map<Class<? extends Annotation>, Attributes> groups = new HashMap<>();
        StabilityLevel[] levels = StabilityLevel.values();
        DependencyClass[] classes = DependencyClass.values();
        for (Class<? extends Annotation> group : Attributes.GROUPS) {
            if (random.nextBoolean()) {
                groups.put(group, new Attributes(levels[random.nextInt(levels.length)],
                        levels[random.nextInt(levels.length)], classes[random.nextInt(classes.length)]));
            }
        }
        return groups;
    }

    private DTraceProbe[] randomProbes(int count) {
        DTraceProbe[] probes = new DTraceProbe[count];
        for (int probe = 0; probe < count; probe++) {
            probes[probe] = new DTraceProbe(hand.get(random.nextInt(hand.size())),
                    FUNCTION_NAMES[random.nextInt(FUNCTION_NAMES.length)], "probe" + probe);
        }
        return probes;
    }

    private int randomProbeCount() {
        return random.nextInt(10) == 0 ? 0 : 1 + random.nextInt(12);
    }

    private DTraceProvider soundProvider(int probes) {
        return new DTraceProvider(uniqueName("provider"), randomProbes(probes), randomAttributes());
    }

    private Object[] soundProviders() {
        int draw = random.nextInt(20);
        int count = draw == 0 ? 0 : draw < 3 ? 5 + random.nextInt(4) : 1 + random.nextInt(4);
        Object[] providers = new Object[count];
        for (int provider = 0; provider < count; provider++) {
            providers[provider] = soundProvider(randomProbeCount());
        }
        if (count > 0 && random.nextInt(LARGE_EVERY) == 0) {
            // Past the room for names of the first local frame the library pushes.
            providers[random.nextInt(count)] = soundProvider(2050 + random.nextInt(100));
        }
        return providers;
    }

    private void activateSound() {
        tally.add("op.activate sound providers");
        String module = moduleName();
        Object[] providers = soundProviders();
        long handle = NativeAccess.activate0(module, providers);
        if (checks.check(handle != 0, "activate0 of sound providers gave handle 0 (" + module + ")")) {
            activated(handle, module, providers);
        }
    }

    /** Checks and keeps an activation that succeeded. */
    private void activated(long handle, String module, Object[] providers) {
        tally.add("host.activate");
        tally.add("size.providers", providers.length);
        ExpectedActivation expected = new ExpectedActivation(module, providers);
        tally.add("size.probes", expected.methods.size());
        run.largestProbes.accumulateAndGet(expected.methods.size(), Math::max);
        checks.check(run.issued.add(handle), "handle " + handle + " issued twice");
        checks.check(run.live.put(handle, String.valueOf(module)) == null, "handle " + handle + " live twice");
        run.mostLive.accumulateAndGet(run.live.size(), Math::max);
        expected.matches(checks, handle);
        for (Method method : expected.methods) {
            registered.merge(method, 1, Integer::sum);
        }
        Live activation = new Live(handle, expected);
        mine.addLast(activation);
        checkToggle(activation);
        if (mine.size() > LIVE_PER_THREAD) {
            dispose(mine.removeFirst());
        }
    }

    private boolean isEnabled(Method method) {
        if (method != null) {
            tally.add("host.isEnabled0");
        }
        return NativeAccess.isEnabled0(method);
    }

    /** Enables one probe method of a live activation and disables it again, asking the library each time. */
    private void checkToggle(Live activation) {
        List<Method> methods = activation.expected.methods;
        if (methods.isEmpty()) {
            return;
        }
        Method method = methods.get(random.nextInt(methods.size()));
        long probes = registered.getOrDefault(method, 0);
        checks.checkEqual(probes, ReferenceHost.setProbeEnabled(method, true), "live probes of " + method);
        checks.check(isEnabled(method), "isEnabled0 false for an enabled probe of " + activation.handle);
        checks.checkEqual(probes, ReferenceHost.setProbeEnabled(method, false), "live probes of " + method);
        checks.check(!isEnabled(method), "isEnabled0 true for a disabled probe of " + activation.handle);
    }

    private void toggleProbe() {
        tally.add("op.toggle a live probe");
        if (mine.isEmpty()) {
            checks.check(!isEnabled(hand.get(random.nextInt(hand.size()))),
                    "isEnabled0 true for a method with no live probe");
            return;
        }
        Live[] live = mine.toArray(new Live[0]);
        checkToggle(live[random.nextInt(live.length)]);
    }

    private void dispose(Live activation) {
        NativeAccess.dispose0(activation.handle);
        tally.add("host.dispose");
        run.live.remove(activation.handle);
        checks.check(ReferenceHost.registration(activation.handle) == null,
                "the host still holds disposed activation " + activation.handle);
        Method forgotten = null;
        for (Method method : activation.expected.methods) {
            if (registered.merge(method, -1, Integer::sum) == 0) {
                registered.remove(method);
                forgotten = method;
            }
        }
        if (forgotten != null) {
            checks.check(!isEnabled(forgotten), "isEnabled0 true for a method no live probe has");
            checks.checkEqual(0L, ReferenceHost.setProbeEnabled(forgotten, true), "probes left on " + forgotten);
        }
        if (random.nextInt(10) == 0) {
            // Handles are never reused, so a second dispose must change nothing.
            tally.add("bad.dispose0 of a disposed handle");
            NativeAccess.dispose0(activation.handle);
            tally.add("host.dispose");
        }
    }

    // ---- providers that misbehave --------------------------------------------------------------------------

    private void activateMisbehaving() {
        tally.add("op.activate a misbehaving provider");
        int count = 1 + random.nextInt(4);
        int faulty = random.nextInt(count);
        Object[] providers = new Object[count];
        FaultPlan plan = null;
        for (int provider = 0; provider < count; provider++) {
            int probes = randomProbeCount();
            if (provider == faulty) {
                plan = FaultPlan.random(random, probes, "thread " + index);
                providers[provider] =
                        new FaultyProvider(uniqueName("faulty"), randomProbes(probes), randomAttributes(), plan);
            } else {
                providers[provider] = soundProvider(probes);
            }
        }
        tally.add("misbehaving." + plan.kind());
        String module = moduleName();
        String what = "activate0 with providers[" + faulty + "] whose " + plan;
        long handle;
        try {
            handle = NativeAccess.activate0(module, providers);
        } catch (Throwable thrown) {
            String message = plan.nullPointerMessage(faulty);
            if (message != null) {
                checks.check(thrown instanceof NullPointerException && message.equals(thrown.getMessage()),
                        what + ": expected NullPointerException \"" + message + "\", got " + thrown);
            } else {
                checks.check(thrown == plan.thrown, what + ": expected its own throwable, got " + thrown);
            }
            return;
        }
        if (checks.check(plan.activationSucceeds(), what + ": returned " + handle + " with no exception")
                && checks.check(handle != 0, what + ": gave handle 0")) {
            activated(handle, module, providers);
        }
    }

    // ---- bad input -----------------------------------------------------------------------------------------

    private void expectThrown(String what, Class<? extends Throwable> type, String message, Runnable call) {
        try {
            call.run();
            checks.fail(what + ": nothing thrown, expected " + type.getSimpleName());
        } catch (Throwable thrown) {
            // The exact class: a subclass would be another failure (NoClassDefFoundError is a LinkageError).
            checks.check(thrown.getClass() == type && (message == null || message.equals(thrown.getMessage())),
                    what + ": expected " + type.getSimpleName() + (message == null ? "" : " \"" + message + "\"")
                            + ", got " + thrown);
        }
    }

    private void badInput() {
        tally.add("op.bad input");
        int draw = random.nextInt(9);
        switch (draw) {
            case 0:
                tally.add("bad.activate0 with a null providers array");
                expectThrown("activate0(null array)", NullPointerException.class, "providers is null",
                        () -> NativeAccess.activate0(moduleName(), null));
                break;
            case 1: {
                tally.add("bad.activate0 with a null element");
                Object[] providers = soundProviders();
                Object[] withNull = Arrays.copyOf(providers, providers.length + 1);
                int at = random.nextInt(withNull.length);
                System.arraycopy(providers, at, withNull, at + 1, providers.length - at);
                withNull[at] = null;
                expectThrown("activate0 with providers[" + at + "] null", NullPointerException.class,
                        "providers[" + at + "] is null", () -> NativeAccess.activate0(moduleName(), withNull));
                break;
            }
            case 2: {
                tally.add("bad.activate0 with an element that is no provider");
                Object stranger = random.nextBoolean() ? "a string" : randomProbes(1)[0];
                Object[] providers = {soundProvider(1), stranger};
                expectThrown("activate0 with a " + stranger.getClass().getSimpleName() + " for a provider",
                        NoSuchMethodError.class, null, () -> NativeAccess.activate0(moduleName(), providers));
                break;
            }
            case 3: {
                tally.add("bad.activate0 with a null module name");
                Object[] providers = {soundProvider(randomProbeCount())};
                long handle = NativeAccess.activate0(null, providers);
                if (checks.check(handle != 0, "activate0 with a null module name gave handle 0")) {
                    activated(handle, null, providers);
                }
                break;
            }
            case 4: {
                tally.add("bad.activate0 with no providers");
                String module = moduleName();
                long handle = NativeAccess.activate0(module, new Object[0]);
                if (checks.check(handle != 0, "activate0 with no providers gave handle 0")) {
                    activated(handle, module, new Object[0]);
                }
                break;
            }
            case 5:
                tally.add("bad.dispose0 of handle 0");
                NativeAccess.dispose0(0);
                break;
            case 6: {
                tally.add("bad.dispose0 of a handle never issued");
                // The host counts handles up from 1, so a negative one is no one's.
                NativeAccess.dispose0(-1 - random.nextInt(Integer.MAX_VALUE));
                tally.add("host.dispose");
                for (Live activation : mine) {
                    checks.check(ReferenceHost.registration(activation.handle) != null,
                            "disposing a stranger's handle withdrew " + activation.handle);
                }
                break;
            }
            case 7:
                tally.add("bad.isEnabled0 of null");
                checks.check(!isEnabled(null), "isEnabled0(null) gave true");
                break;
            default:
                tally.add("bad.isEnabled0 of a method no probe has");
                checks.check(!isEnabled(ProbeMethods.unregistered()), "isEnabled0 of a stranger gave true");
                break;
        }
    }

    // ---- class definition ----------------------------------------------------------------------------------

    private ClassSamples.Sample realClass() {
        return run.realClasses.get(random.nextInt(run.realClasses.size()));
    }

    /** The class bytes inside a larger array, with random bytes around them. */
    private byte[] padded(byte[] bytes, int before, int after) {
        byte[] array = new byte[before + bytes.length + after];
        random.nextBytes(array);
        System.arraycopy(bytes, 0, array, before, bytes.length);
        return array;
    }

    private void expectDefined(String what, ClassLoader loader, String name, byte[] array, int offset, int length,
            String expectedName) {
        Class<?> defined = NativeAccess.defineClass0(loader, name, array, offset, length);
        if (checks.check(defined != null, what + ": defineClass0 gave null")) {
            checks.checkEqual(expectedName, defined.getName(), what + ": name of the defined class");
            checks.check(defined.getClassLoader() == loader, what + ": defined in another loader");
        }
        tally.add("define.ok." + what);
    }

    private void expectRefused(String what, Class<? extends Throwable> type, ClassLoader loader, String name,
            byte[] array, int offset, int length) {
        tally.add("define.refused." + what);
        if (type == null) {
            checks.check(NativeAccess.defineClass0(loader, name, array, offset, length) == null,
                    what + ": defineClass0 gave a class");
            return;
        }
        expectThrown("defineClass0, " + what, type, null,
                () -> NativeAccess.defineClass0(loader, name, array, offset, length));
    }

    private void defineClass() {
        tally.add("op.defineClass0");
        ClassLoader loader = new FreshLoader(run.classesByName);
        ClassSamples.Sample sample = realClass();
        byte[] bytes = sample.bytes;
        int before = random.nextInt(16);
        byte[] array = padded(bytes, before, random.nextInt(16));
        switch (random.nextInt(14)) {
            case 0:
            case 1:
                expectDefined("real class from a slice", loader, sample.name, array, before, bytes.length, sample.name);
                break;
            case 2:
                expectDefined("real class, null name", loader, null, array, before, bytes.length, sample.name);
                break;
            case 3:
                expectDefined("real class, first of two", loader, sample.name, bytes, 0, bytes.length, sample.name);
                expectRefused("the same class again in its loader", LinkageError.class, loader, sample.name, bytes, 0,
                        bytes.length);
                break;
            case 4:
                expectRefused("a wrong name", NoClassDefFoundError.class, loader, sample.name + "Wrong", bytes, 0,
                        bytes.length);
                break;
            case 5:
                expectRefused("a truncated class file", ClassFormatError.class, loader, sample.name, array, before,
                        1 + random.nextInt(bytes.length - 1));
                break;
            case 6:
                expectRefused("length 0", ClassFormatError.class, loader, sample.name, array, before, 0);
                break;
            case 7:
                expectRefused("a slice past the end", ArrayIndexOutOfBoundsException.class, loader, sample.name,
                        array, array.length - bytes.length + 1 + random.nextInt(8), bytes.length);
                break;
            case 8:
                expectRefused("a negative offset", ArrayIndexOutOfBoundsException.class, loader, sample.name, array,
                        -1 - random.nextInt(100), bytes.length);
                break;
            case 9:
                expectRefused("a negative length", null, loader, sample.name, array, before,
                        -1 - random.nextInt(Integer.MAX_VALUE));
                break;
            case 10:
                expectRefused("null bytes", null, loader, sample.name, null, 0, bytes.length);
                break;
            case 11: {
                // 127 encoded bytes still fit the stack buffer, 128 need a heap block.
                int[] lengths = {127, 128, 129, 300, 1000};
                int length = lengths[random.nextInt(lengths.length)];
                boolean wide = length > 128 && random.nextBoolean();
                String name = ClassSamples.nameOfLength("norv.stress." + uniqueName("n"), length, wide);
                ClassSamples.Sample made = ClassSamples.generated(name);
                expectDefined("made-up class, name of " + length + " bytes" + (wide ? " with wide characters" : ""),
                        loader, name, padded(made.bytes, 3, 0), 3, made.bytes.length, name);
                break;
            }
            case 12: {
                String name = "java.stress." + uniqueName("n").replace('-', '_');
                ClassSamples.Sample made = ClassSamples.generated(name);
                expectRefused("a prohibited package", SecurityException.class, loader, name, made.bytes, 0,
                        made.bytes.length);
                break;
            }
            default: {
                String name = "norv.stress.boot." + uniqueName("n").replace('-', '_');
                ClassSamples.Sample made = ClassSamples.generated(name);
                expectDefined("made-up class, bootstrap loader", null, name, made.bytes, 0, made.bytes.length, name);
                break;
            }
        }
    }

    // ---- injected allocation failures ----------------------------------------------------------------------

    /** The allocator's counts of the library's blocks, to compare across one call. */
    private static final class Counts {
        final long allocations = ReferenceHost.allocations(SiteTags.LIBRARY);
        final long releases = ReferenceHost.releases(SiteTags.LIBRARY);
        final long activations = ReferenceHost.activationCount();
    }

    private void checkCounts(String what, Counts before, long allocated, long activated) {
        Counts after = new Counts();
        checks.checkEqual(allocated, after.allocations - before.allocations, what + ": library blocks allocated");
        checks.checkEqual(allocated, after.releases - before.releases, what + ": library blocks released");
        checks.checkEqual(activated, after.activations - before.activations, what + ": activations added");
        checks.checkEqual(1L, ReferenceHost.liveBlocks(null), what + ": blocks live (the host record only)");
        checks.checkEqual(0L, ReferenceHost.badReleases(), what + ": bad releases");
    }

    private long activateFailing(String what, int skip, Object[] providers) {
        ReferenceHost.failAllocation(SiteTags.LIBRARY, skip);
        try {
            return NativeAccess.activate0(moduleName(), providers);
        } catch (Throwable thrown) {
            checks.fail(what + ": threw " + thrown + ", expected result 0 and no exception");
            return -1;
        } finally {
            ReferenceHost.clearFailures();
        }
    }

    /** Runs under the exclusive lock: no other thread is inside the library. */
    private void injectFault() {
        tally.add("op.inject an allocation failure (exclusive)");
        ReferenceHost.clearFailures();
        checks.checkEqual(1L, ReferenceHost.liveBlocks(null), "blocks live before an injected failure");
        Counts before = new Counts();
        switch (random.nextInt(7)) {
            case 0:
            case 1: {
                int count = 1 + random.nextInt(4);
                Object[] providers = new Object[count];
                for (int provider = 0; provider < count; provider++) {
                    providers[provider] = soundProvider(1 + random.nextInt(5));
                }
                // Allocation 0 is the provider array, k the probe array of provider k - 1.
                int skip = random.nextInt(count + 1);
                String what = "activation, allocation " + skip + " of " + (count + 1) + " fails";
                tally.add("fault." + (skip == 0 ? "activation, provider array" : "activation, a probe array"));
                checks.checkEqual(0L, activateFailing(what, skip, providers), what + ": handle");
                checkCounts(what, before, skip, 0);
                break;
            }
            case 2: {
                String what = "empty providers array, its array fails";
                tally.add("fault." + what);
                String module = moduleName();
                ReferenceHost.failAllocation(SiteTags.LIBRARY, 0);
                long handle = NativeAccess.activate0(module, new Object[0]);
                ReferenceHost.clearFailures();
                // A null block for no records is a valid empty array.
                checkCounts(what, before, 0, 1);
                if (checks.check(handle != 0, what + ": handle 0")) {
                    activated(handle, module, new Object[0]);
                }
                break;
            }
            case 3: {
                String what = "provider without probes, its probe array fails";
                tally.add("fault." + what);
                String module = moduleName();
                Object[] providers = {soundProvider(0)};
                ReferenceHost.failAllocation(SiteTags.LIBRARY, 1);
                long handle = NativeAccess.activate0(module, providers);
                ReferenceHost.clearFailures();
                checkCounts(what, before, 1, 1);
                if (checks.check(handle != 0, what + ": handle 0")) {
                    activated(handle, module, providers);
                }
                break;
            }
            case 4: {
                String what = "a probe array fails before a provider that would throw";
                tally.add("fault." + what);
                FaultPlan plan = FaultPlan.random(random, 0, "never reached");
                Object[] providers = {soundProvider(1 + random.nextInt(3)),
                    new FaultyProvider(uniqueName("faulty"), randomProbes(0), randomAttributes(), plan)};
                checks.checkEqual(0L, activateFailing(what, 1, providers), what + ": handle");
                checkCounts(what, before, 1, 0);
                break;
            }
            case 5: {
                ClassSamples.Sample sample = realClass();
                boolean empty = random.nextBoolean();
                String what = empty ? "defineClass0 of length 0, its body fails" : "defineClass0, its body fails";
                tally.add("fault." + what);
                ReferenceHost.failAllocation(SiteTags.LIBRARY, 0);
                Class<?> defined = NativeAccess.defineClass0(new FreshLoader(run.classesByName), sample.name,
                        sample.bytes, 0, empty ? 0 : sample.bytes.length);
                ReferenceHost.clearFailures();
                checks.check(defined == null, what + ": gave a class");
                checkCounts(what, before, 0, 0);
                break;
            }
            default: {
                String what = "defineClass0, its long name fails";
                tally.add("fault." + what);
                String name = ClassSamples.nameOfLength("norv.stress." + uniqueName("n"), 128 + random.nextInt(300),
                        random.nextBoolean());
                ClassSamples.Sample made = ClassSamples.generated(name);
                ClassLoader loader = new FreshLoader(run.classesByName);
                ReferenceHost.failAllocation(SiteTags.LIBRARY, 1);
                Class<?> defined = NativeAccess.defineClass0(loader, name, made.bytes, 0, made.bytes.length);
                ReferenceHost.clearFailures();
                checks.check(defined == null, what + ": gave a class");
                checkCounts(what, before, 1, 0);
                // Nothing was defined: the same loader still takes the class.
                expectDefined("made-up class after a failed attempt", loader, name, made.bytes, 0, made.bytes.length,
                        name);
                break;
            }
        }
    }
}
