package norv.tracing.dtrace.reliability;

import java.util.ArrayList;
import java.util.List;

/**
 * The failed checks of one program run, from any thread. Each is printed as it
 * happens, prefixed "CHECK FAILED", and the program ends with status 1 when
 * there was any; the runner treats that line as a failure as well.
 */
final class Checks {
    private static final int PRINTED_AT_MOST = 50;

    private final List<String> failures = new ArrayList<>();

    /** Records a failure unless the condition holds; returns the condition. */
    boolean check(boolean condition, String what) {
        if (!condition) {
            fail(what);
        }
        return condition;
    }

    /** Records a failure when the two differ; returns whether they were equal. */
    boolean checkEqual(Object expected, Object actual, String what) {
        boolean equal = expected == null ? actual == null : expected.equals(actual);
        if (!equal) {
            fail(what + ": expected " + expected + ", got " + actual);
        }
        return equal;
    }

    synchronized void fail(String what) {
        failures.add(what);
        if (failures.size() <= PRINTED_AT_MOST) {
            System.out.println("CHECK FAILED: " + what);
        }
    }

    synchronized int count() {
        return failures.size();
    }

    /** Ends the program: status 0 when every check held. */
    void exit(String program) {
        int failed = count();
        if (failed > PRINTED_AT_MOST) {
            System.out.println("(" + (failed - PRINTED_AT_MOST) + " more failed checks not printed)");
        }
        System.out.println(program + (failed == 0 ? ": all checks held" : ": " + failed + " checks failed"));
        System.out.flush();
        System.exit(failed == 0 ? 0 : 1);
    }
}
