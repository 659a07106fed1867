package norv.tracing.dtrace.bench;

import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import norv.tracing.dtrace.NativeAccess;

/**
 * The benchmarks of the library in a real JVM, each against its floor, with
 * the memory figures. Every benchmark also checks what it measured, and the
 * run fails when a check does.
 *
 * <p>Arguments: {@code --jar <path>} the jar whose classes defineClass0
 * defines (also on the class path); {@code --check} one round of each at
 * small sizes, for correctness only; {@code --only <name,...>} some of
 * isEnabled, forwarding, activation, memory, defineClass; {@code --sizes
 * <PxN,...>} activation sizes in place of the grid.
 */
public final class JvmBenchmarks {
    private static final List<String> ALL =
            Arrays.asList("isEnabled", "forwarding", "activation", "memory", "defineClass");

    private JvmBenchmarks() {}

    public static void main(String[] arguments) throws Exception {
        boolean check = false;
        String jar = null;
        Set<String> only = new HashSet<>(ALL);
        int[][] sizes = null;
        for (int index = 0; index < arguments.length; index++) {
            switch (arguments[index]) {
                case "--check":
                    check = true;
                    break;
                case "--jar":
                    jar = arguments[++index];
                    break;
                case "--sizes":
                    sizes = ActivationBenchmark.parseSizes(arguments[++index]);
                    break;
                case "--only":
                    only = new HashSet<>(Arrays.asList(arguments[++index].split(",")));
                    break;
                default:
                    System.err.println("unknown argument: " + arguments[index]);
                    System.exit(2);
            }
        }
        if (jar == null && only.contains("defineClass")) {
            System.err.println("--jar <path> is needed for defineClass");
            System.exit(2);
        }
        Report.setJudged(!check);
        Report.line("== vetl in a real JVM: Java %s, %s %s, %d processors%s",
                System.getProperty("java.runtime.version"), System.getProperty("java.vm.name"),
                System.getProperty("java.vm.version"), Runtime.getRuntime().availableProcessors(),
                check ? " (check run: one round at small sizes, figures not judged)" : "");
        try {
            Verify.that(NativeAccess.loadFailure() == null, "the library loads: " + NativeAccess.loadFailure());
            // First use binds both to the host; every figure below is after it.
            Verify.that(NativeAccess.isSupported0(), "the library finds the host's entry points");
            Verify.that(Floor.isSupported(), "the floor finds the host's entry points");
            if (only.contains("isEnabled")) {
                IsEnabledBenchmark.run(check);
            }
            if (only.contains("forwarding")) {
                ForwardingBenchmark.run(check);
            }
            if (only.contains("activation")) {
                ActivationBenchmark.run(check, sizes);
            }
            if (only.contains("memory")) {
                MemoryFigures.run(check);
            }
            if (only.contains("defineClass")) {
                DefineClassBenchmark.run(check, jar);
            }
        } catch (IllegalStateException failed) {
            System.out.println();
            System.out.println("FAILED: " + failed.getMessage());
            System.exit(1);
        }
        Report.printSummary();
        Report.line("(sink %x)", Rounds.sink());
    }
}
