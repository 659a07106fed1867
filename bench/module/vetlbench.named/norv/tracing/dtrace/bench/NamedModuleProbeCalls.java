package norv.tracing.dtrace.bench;

import java.util.logging.Level;
import java.util.logging.Logger;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;
import vetlbench.named.NamedProbes;

/**
 * A disabled probe of a provider in a named module (vetlbench.named, on the
 * module path with the framework), beside the disabled logging guard of the
 * same run, by the harness of ProbeCallBenchmarks (Rounds, Report, Verify,
 * ProbeTargets), whose sources this module is compiled with.
 *
 * <p>Arguments: {@code --check} one round at a small size, for correctness
 * only.
 */
public final class NamedModuleProbeCalls {
    private static final Logger LOGGER = Logger.getLogger(NamedModuleProbeCalls.class.getName());

    private NamedModuleProbeCalls() {}

    public static void main(String[] arguments) throws Exception {
        boolean check = arguments.length > 0 && arguments[0].equals("--check");
        Report.setJudged(!check);
        LOGGER.setLevel(Level.INFO);
        Report.line("== a disabled probe in a named module: Java %s%s", System.getProperty("java.runtime.version"),
                check ? " (check run: figures not judged)" : "");
        NamedProbes probes = Tracing.newProvider(NamedProbes.class);
        try (Activation activation = Tracing.activate("bench-named", probes)) {
            Verify.that(probes.toString().contains("(generated class"), "a generated provider: " + probes);
            Verify.that(probes.getClass().getModule() == NamedProbes.class.getModule(),
                    "generated in the interface's module: " + probes.getClass().getModule());
            Verify.that(activation.isActive(), "the activation is live: " + activation.inactiveReason());
            Verify.that(!activation.probe(probes, "count").isEnabled(), "no tracer: the probe is disabled");
            int n = check ? 1_000 : 1 << 22;
            Rounds.Plan plan = check ? new Rounds.Plan(1, 1, n) : new Rounds.Plan(15, 25, n);
            String[] names = {"if (logger.isLoggable(FINE))", "probe count(long), named module",
                "probe text(String, long), named module"};
            Rounds.Round[] bodies = {
                () -> Rounds.timed(() -> {
                    long sum = 0;
                    for (int index = 0; index < n; index++) {
                        if (LOGGER.isLoggable(Level.FINE)) {
                            LOGGER.fine("value " + index);
                        }
                        sum += index;
                    }
                    return sum;
                }),
                () -> Rounds.timed(() -> {
                    long sum = 0;
                    for (int index = 0; index < n; index++) {
                        probes.count(index);
                        sum += index;
                    }
                    return sum;
                }),
                () -> Rounds.timed(() -> {
                    long sum = 0;
                    for (int index = 0; index < n; index++) {
                        probes.text("order-1234567", index);
                        sum += index;
                    }
                    return sum;
                }),
            };
            Rounds.Spread[] figures = Rounds.interleaved(plan.warmups, plan.rounds, bodies, new int[] {n, n, n});
            Report.section("disabled, no tracer: ns per loop iteration, median [quartiles] of " + plan.rounds
                    + " rounds");
            for (int body = 0; body < names.length; body++) {
                Report.line("%-40s %s", names[body], Report.spread(figures[body]));
            }
            for (int probe : new int[] {1, 2}) {
                Report.target(names[probe] + " / logging guard", figures[probe].median / figures[0].median,
                        ProbeTargets.DISABLED);
            }
        } catch (IllegalStateException failed) {
            System.out.println("FAILED: " + failed.getMessage());
            System.exit(1);
        }
        Report.printSummary();
        Report.line("(sink %d)", Rounds.sink());
    }
}
