package norv.tracing.dtrace.bench;

import java.lang.reflect.Method;
import norv.tracing.dtrace.NativeAccess;
import norv.tracing.dtrace.DTraceProbe;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.host.ReferenceHost;

/**
 * isEnabled0 against a floor of the same shape: FromReflectedMethod and the
 * host's JVM_DTraceIsProbeEnabled, on the probes of a live activation of
 * which every other one is enabled.
 */
final class IsEnabledBenchmark {
    static final double TARGET = 1.05;
    private static final int PROBES = 16;  // a power of two: the loops pick a probe by mask

    private IsEnabledBenchmark() {}

    static void run(boolean check) {
        Report.section("isEnabled0: ns per call");
        DTraceProvider[] providers = ProviderGrid.build(1, PROBES, ProviderGrid.methodPool());
        long handle = NativeAccess.activate0("isEnabled", providers);
        ProviderGrid.verifyRegistered(handle, "isEnabled", providers);
        DTraceProbe[] probes = providers[0].getProbes();
        Method[] methods = new Method[PROBES];
        for (int index = 0; index < PROBES; index++) {
            methods[index] = probes[index].getMethod();
            Verify.equal(1, ReferenceHost.setProbeEnabled(methods[index], index % 2 == 0),
                    "probe " + index + " registered once");
        }
        int operations = check ? 4 * PROBES : 1 << 18;
        int enabled = operations / 2;
        Rounds.Round library = () -> {
            long start = System.nanoTime();
            int answered = 0;
            for (int index = 0; index < operations; index++) {
                if (NativeAccess.isEnabled0(methods[index & (PROBES - 1)])) {
                    answered++;
                }
            }
            long elapsed = System.nanoTime() - start;
            Verify.equal(enabled, answered, "probes the library reports enabled");
            Rounds.consume(answered);
            return elapsed;
        };
        Rounds.Round floor = () -> {
            long start = System.nanoTime();
            int answered = 0;
            for (int index = 0; index < operations; index++) {
                if (Floor.isEnabled(methods[index & (PROBES - 1)])) {
                    answered++;
                }
            }
            long elapsed = System.nanoTime() - start;
            Verify.equal(enabled, answered, "probes the floor reports enabled");
            Rounds.consume(answered);
            return elapsed;
        };
        Rounds.Plan plan = check ? new Rounds.Plan(0, 1, operations) : new Rounds.Plan(20, 41, operations);
        Report.comparison("isEnabled0", "call", Rounds.compare(plan, library, floor), TARGET);
        NativeAccess.dispose0(handle);
        Verify.that(ReferenceHost.registration(handle) == null, "the activation is disposed");
    }
}
