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
        // By the thread's id, as JDK 11 has it; the query's own allocation
        // (its arrays there) is measured alone and taken off.
        long self = Thread.currentThread().getId();
        long alone = -threads.getThreadAllocatedBytes(self);
        alone += threads.getThreadAllocatedBytes(self);
        double[] figures = new double[3];
        for (int round = 0; round < figures.length; round++) {
            long before = threads.getThreadAllocatedBytes(self);
            calls.run(operations);
            long after = threads.getThreadAllocatedBytes(self);
            figures[round] = (double) (after - before - alone) / operations;
        }
        Arrays.sort(figures);
        Report.line("%-44s %.3f bytes per call (median of 3 runs of %d calls)", name, figures[1], operations);
        return (2L + figures.length) * operations;
    }
}
