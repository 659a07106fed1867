package norv.tracing.dtrace.bench;

/** The benchmarks' own checks of what they measured: a failed one ends the run. */
final class Verify {
    private Verify() {}

    static void that(boolean holds, String what) {
        if (!holds) {
            throw new IllegalStateException("check failed: " + what);
        }
    }

    static void equal(long expected, long actual, String what) {
        if (expected != actual) {
            throw new IllegalStateException("check failed: " + what + ": expected " + expected + ", got " + actual);
        }
    }

    static void equal(Object expected, Object actual, String what) {
        if (expected == null ? actual != null : !expected.equals(actual)) {
            throw new IllegalStateException("check failed: " + what + ": expected " + expected + ", got " + actual);
        }
    }
}
