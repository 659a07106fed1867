package norv.tracing.dtrace.bench;

import norv.tracing.dtrace.NativeAccess;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.host.ReferenceHost;

/**
 * The two exports that only forward to the host: isSupported0 once the host
 * is bound, and dispose0 of a one-probe activation, each against a floor
 * that calls the same host entry point behind the same tests.
 */
final class ForwardingBenchmark {
    static final double TARGET = 1.05;

    private ForwardingBenchmark() {}

    static void run(boolean check) {
        Report.section("isSupported0 after first use, dispose0: ns per call");
        Verify.that(NativeAccess.isSupported0(), "the library finds the host");
        Verify.that(Floor.isSupported(), "the floor finds the host");

        int calls = check ? 64 : 1 << 18;
        Rounds.Round library = () -> {
            long start = System.nanoTime();
            int supported = 0;
            for (int index = 0; index < calls; index++) {
                if (NativeAccess.isSupported0()) {
                    supported++;
                }
            }
            long elapsed = System.nanoTime() - start;
            Verify.equal(calls, supported, "answers of isSupported0");
            Rounds.consume(supported);
            return elapsed;
        };
        Rounds.Round floor = () -> {
            long start = System.nanoTime();
            int supported = 0;
            for (int index = 0; index < calls; index++) {
                if (Floor.isSupported()) {
                    supported++;
                }
            }
            long elapsed = System.nanoTime() - start;
            Verify.equal(calls, supported, "answers of the floor's isSupported");
            Rounds.consume(supported);
            return elapsed;
        };
        Rounds.Plan plan = check ? new Rounds.Plan(0, 1, calls) : new Rounds.Plan(20, 41, calls);
        Report.comparison("isSupported0", "call", Rounds.compare(plan, library, floor), TARGET);

        DTraceProvider[] provider = ProviderGrid.build(1, 1, ProviderGrid.methodPool());
        int disposals = check ? 4 : 2000;
        long[] handles = new long[disposals];
        Rounds.Round libraryDispose = () -> disposeRound(handles, provider, true);
        Rounds.Round floorDispose = () -> disposeRound(handles, provider, false);
        Rounds.Plan disposePlan = check ? new Rounds.Plan(0, 1, disposals) : new Rounds.Plan(10, 41, disposals);
        Report.comparison("dispose0", "call", Rounds.compare(disposePlan, libraryDispose, floorDispose), TARGET);
    }

    // Activates untimed, then times the disposal of every handle.
    private static long disposeRound(long[] handles, DTraceProvider[] provider, boolean library) {
        long live = ReferenceHost.activationCount();
        for (int index = 0; index < handles.length; index++) {
            handles[index] = NativeAccess.activate0("dispose", provider);
            Verify.that(handles[index] != 0, "an activation to dispose");
        }
        long start = System.nanoTime();
        if (library) {
            for (long handle : handles) {
                NativeAccess.dispose0(handle);
            }
        } else {
            for (long handle : handles) {
                Floor.dispose(handle);
            }
        }
        long elapsed = System.nanoTime() - start;
        Verify.equal(live, ReferenceHost.activationCount(), "live activations after disposal");
        Rounds.consume(handles[handles.length - 1]);
        return elapsed;
    }
}
