package norv.tracing.dtrace;

import java.lang.reflect.Method;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import norv.tracing.dtrace.spi.ProbeFiring;

/**
 * Implementations of the firing service, listed in this jar's service file
 * in this order after the framework's own: one that cannot be made, one
 * that is not available, and two available ones, of which the first must win.
 */
final class FiringCandidates {
    private FiringCandidates() {}

    /** One call that reached a firing. */
    static final class Call {
        final Method probe;
        final List<Object> arguments;

        Call(Method probe, Object[] arguments) {
            this.probe = probe;
            this.arguments = Arrays.asList(arguments.clone());
        }
    }

    static final List<Call> CALLS = new CopyOnWriteArrayList<>();

    public static final class Broken implements ProbeFiring {
        public Broken() {
            throw new IllegalStateException("cannot be made");
        }

        @Override
        public boolean isAvailable() {
            return true;
        }

        @Override
        public boolean fire(Method probe, Object[] arguments) {
            throw new AssertionError("never made");
        }
    }

    public static final class Unavailable implements ProbeFiring {
        @Override
        public boolean isAvailable() {
            return false;
        }

        @Override
        public boolean fire(Method probe, Object[] arguments) {
            throw new AssertionError("not available, never called");
        }
    }

    public static final class Recording implements ProbeFiring {
        @Override
        public boolean isAvailable() {
            return true;
        }

        @Override
        public boolean fire(Method probe, Object[] arguments) {
            CALLS.add(new Call(probe, arguments));
            return true;
        }
    }

    public static final class Second implements ProbeFiring {
        @Override
        public boolean isAvailable() {
            return true;
        }

        @Override
        public boolean fire(Method probe, Object[] arguments) {
            throw new AssertionError("the first available implementation serves every probe");
        }
    }
}
