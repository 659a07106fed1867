package norv.tracing.dtrace.reliability;

import java.lang.reflect.Method;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import norv.tracing.dtrace.DTraceProbe;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.NativeAccess;
import norv.tracing.dtrace.host.ReferenceHost;
import norv.tracing.dtrace.host.Registration;

/**
 * First use under a race, in a fresh JVM: many threads, released together by a
 * barrier, each make the process's first call into the library, half of them
 * isSupported0 and half activate0. Exactly one lookup may happen, and every
 * thread must get the answer of the host it runs on.
 *
 * <pre>FirstUseRace tracing|no-tracing [threads]</pre>
 *
 * "no-tracing" is a host without the full set of entry points: every thread
 * gets false or handle 0, and activation does not even read its providers.
 */
public final class FirstUseRace {
    private FirstUseRace() {}

    public static void main(String[] arguments) throws Exception {
        boolean tracing = parseHost(arguments[0]);
        int threads = arguments.length > 1 ? Integer.parseInt(arguments[1]) : 64;
        Checks checks = new Checks();

        // Loads both libraries without calling any of the library's natives.
        if (!NativeAccess.libraryLoaded()) {
            throw new IllegalStateException("the library did not load", NativeAccess.loadFailure());
        }
        checks.checkEqual(0L, ReferenceHost.allocations(SiteTags.LOOKUP), "lookups before the race");

        List<List<Method>> methods = ProbeMethods.dealt(threads);
        Object[][] providers = new Object[threads][];
        for (int thread = 1; thread < threads; thread += 2) {
            Object given = tracing ? provider(thread, methods.get(thread)) : new UnreadableProvider();
            providers[thread] = new Object[] {given};
        }

        boolean[] supported = new boolean[threads];
        long[] handles = new long[threads];
        Throwable[] thrown = new Throwable[threads];
        // The barrier: a moment shortly ahead, on which every thread spins
        // rather than sleeps, so that all those on a processor at that moment
        // make their call at once, even with two processors for 64 threads.
        CountDownLatch ready = new CountDownLatch(threads);
        AtomicLong start = new AtomicLong();
        AtomicBoolean armed = new AtomicBoolean();
        Thread[] workers = new Thread[threads];
        for (int thread = 0; thread < threads; thread++) {
            int index = thread;
            workers[thread] = new Thread(() -> {
                try {
                    ready.countDown();
                    while (!armed.get() || System.nanoTime() - start.get() < 0) {
                        Thread.onSpinWait();
                    }
                    if (index % 2 == 0) {
                        supported[index] = NativeAccess.isSupported0();
                    } else {
                        handles[index] = NativeAccess.activate0(moduleName(index), providers[index]);
                    }
                } catch (Throwable failure) {
                    thrown[index] = failure;
                }
            }, "first-use-" + thread);
        }
        for (Thread worker : workers) {
            worker.start();
        }
        ready.await();
        start.set(System.nanoTime() + 20_000_000L);
        armed.set(true);
        for (Thread worker : workers) {
            worker.join();
        }

        Set<Long> distinct = new HashSet<>();
        for (int thread = 0; thread < threads; thread++) {
            if (!checks.check(thrown[thread] == null, "thread " + thread + " threw " + thrown[thread])) {
                continue;
            }
            if (thread % 2 == 0) {
                checks.checkEqual(tracing, supported[thread], "isSupported0 on thread " + thread);
            } else if (tracing) {
                checks.check(handles[thread] != 0, "activate0 on thread " + thread + " gave handle 0");
                checks.check(distinct.add(handles[thread]), "handle " + handles[thread] + " given twice");
                checkRegistration(checks, thread, handles[thread], methods.get(thread));
            } else {
                checks.checkEqual(0L, handles[thread], "activate0 on thread " + thread);
            }
        }

        int isSupportedCalls = (threads + 1) / 2;
        int activateCalls = threads / 2;
        checks.checkEqual(1L, ReferenceHost.allocations(SiteTags.LOOKUP), "lookups (allocations of the host record)");
        checks.checkEqual(tracing ? 1L : 0L, ReferenceHost.liveBlocks(SiteTags.LOOKUP), "host records live");
        checks.checkEqual(tracing ? (long) isSupportedCalls : 0L,
                ReferenceHost.entryPointCalls("JVM_DTraceIsSupported"), "calls of JVM_DTraceIsSupported");
        checks.checkEqual(tracing ? (long) activateCalls : 0L, ReferenceHost.entryPointCalls("JVM_DTraceActivate"),
                "calls of JVM_DTraceActivate");

        for (long handle : handles) {
            NativeAccess.dispose0(handle);
        }
        // Later calls find the remembered record and never look up again.
        checks.checkEqual(tracing, NativeAccess.isSupported0(), "isSupported0 after the race");
        checks.checkEqual(1L, ReferenceHost.allocations(SiteTags.LOOKUP), "lookups after the race");
        checks.checkEqual(0L, ReferenceHost.activationCount(), "activations live after disposal");
        checks.checkEqual(tracing ? 1L : 0L, ReferenceHost.liveBlocks(null), "blocks live at the end");
        checks.checkEqual(0L, ReferenceHost.badReleases(), "bad releases");
        if (ReferenceHost.liveBlocks(null) != (tracing ? 1L : 0L)) {
            System.out.print(ReferenceHost.leakReport());
        }

        System.out.println("first-use race: " + threads + " threads (" + isSupportedCalls + " isSupported0, "
                + activateCalls + " activate0), host " + (tracing ? "with" : "without") + " tracing: lookups "
                + ReferenceHost.allocations(SiteTags.LOOKUP) + ", distinct handles " + distinct.size()
                + ", blocks live at the end " + ReferenceHost.liveBlocks(null));
        checks.exit("FirstUseRace");
    }

    private static boolean parseHost(String host) {
        switch (host) {
            case "tracing":
                return true;
            case "no-tracing":
                return false;
            default:
                throw new IllegalArgumentException("host is tracing or no-tracing, not " + host);
        }
    }

    private static String moduleName(int thread) {
        return "race-" + thread;
    }

    private static DTraceProvider provider(int thread, List<Method> methods) {
        DTraceProbe[] probes = new DTraceProbe[Math.min(3, methods.size())];
        for (int index = 0; index < probes.length; index++) {
            probes[index] = new DTraceProbe(methods.get(index), "f" + index, "probe" + index);
        }
        return new DTraceProvider("racer" + thread, probes, Collections.emptyMap());
    }

    private static void checkRegistration(Checks checks, int thread, long handle, List<Method> methods) {
        Registration registration = ReferenceHost.registration(handle);
        if (!checks.check(registration != null, "no registration for handle " + handle)) {
            return;
        }
        checks.checkEqual(moduleName(thread), registration.module, "module of handle " + handle);
        if (!checks.checkEqual(1, registration.providers.size(), "providers of handle " + handle)) {
            return;
        }
        Registration.Provider provider = registration.providers.get(0);
        checks.checkEqual("racer" + thread, provider.name, "provider of handle " + handle);
        checks.checkEqual(Math.min(3, methods.size()), provider.probes.size(), "probes of handle " + handle);
        for (int index = 0; index < provider.probes.size(); index++) {
            checks.checkEqual(ReferenceHost.methodId(methods.get(index)), provider.probes.get(index).methodId,
                    "method of probe " + index + " of handle " + handle);
        }
    }

    /** A provider that must never be read: every method the reader calls fails. */
    private static final class UnreadableProvider extends DTraceProvider {
        UnreadableProvider() {
            super("unreadable", new DTraceProbe[0], Collections.emptyMap());
        }

        @Override
        public DTraceProbe[] getProbes() {
            throw new IllegalStateException("a host without tracing read its providers");
        }

        @Override
        public String getProviderName() {
            throw new IllegalStateException("a host without tracing read its providers");
        }
    }
}
