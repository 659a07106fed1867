package norv.tracing.dtrace.bench;

import java.lang.management.ManagementFactory;
import java.util.Arrays;

/** Bytes allocated per call, from the thread's allocation counter. */
final class Allocations {
    /** Makes the calls measured: operations of them. */
    interface Calls {
        void run(int operations);
    }

    private Allocations() {}

    /**
     * Prints the median over three runs of the bytes allocated per call, the
     * calls compiled first (the interpreter allocates where compiled code
     * does not); returns how many calls it made.
     */
    static long perCall(String name, int operations, Calls calls) {
        com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        calls.run(operations);
        calls.run(operations);
        double[] figures = new double[3];
        for (int round = 0; round < figures.length; round++) {
            long before = threads.getCurrentThreadAllocatedBytes();
            calls.run(operations);
            long after = threads.getCurrentThreadAllocatedBytes();
            figures[round] = (double) (after - before) / operations;
        }
        Arrays.sort(figures);
        Report.line("%-44s %.3f bytes per call (median of 3 runs of %d calls)", name, figures[1], operations);
        return (2L + figures.length) * operations;
    }
}
