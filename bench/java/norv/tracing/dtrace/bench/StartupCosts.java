package norv.tracing.dtrace.bench;

import com.norv.tracing.dtrace.ProviderName;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.util.logging.Level;
import java.util.logging.Logger;
import jdk.jfr.Event;
import jdk.jfr.Name;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;

/**
 * One first use in a fresh JVM, timed from the start of {@code main} to its
 * return, for bench/startup.sh: the first {@link Tracing#activate} of one
 * provider of eight probes (and then of a second), or, to set beside it, a
 * first {@code java.util.logging} {@code isLoggable}, a first
 * {@link System.Logger}, a first line logged at {@code INFO}, a first read of
 * a runtime annotation, a first commit of a hand-written JFR event with no
 * recording, or nothing at all (the empty program whose loaded classes the
 * others are counted beyond).
 *
 * <p>Each use is a nested class of its own, and nothing here uses a lambda,
 * so that the main class loads nothing that the use it times does not.
 *
 * <p>Prints one line, {@code startup <use> first_ns=<n> second_ns=<n>
 * active=<true|false> backends=<...>} (the last three for an activation
 * only). Arguments: {@code <use>} and, for an activation, {@code
 * --expect-active true|false}, which fails the run when the activation is
 * not what the configuration should give.
 */
public final class StartupCosts {
    private StartupCosts() {}

    public static void main(String[] arguments) {
        long start = System.nanoTime();
        String use = arguments.length > 0 ? arguments[0] : "";
        String line;
        switch (use) {
            case "empty":
                line = "first_ns=" + (System.nanoTime() - start);
                break;
            case "activate":
                line = Activations.run(start, arguments);
                break;
            case "jul":
                line = JulLogger.run(start);
                break;
            case "system-logger":
                line = SystemLogger.run(start);
                break;
            case "system-logger-line":
                line = SystemLoggerLine.run(start);
                break;
            case "annotation":
                line = FirstAnnotation.run(start);
                break;
            case "jfr-event":
                line = JfrEvent.run(start);
                break;
            default:
                throw new IllegalArgumentException("use: empty, activate [--expect-active true|false], jul, "
                        + "system-logger, system-logger-line, annotation or jfr-event, not " + use);
        }
        System.out.println("startup " + use + " " + line);
    }

    /** The first activation of a provider of eight probes, then of a second one. */
    static final class Activations {
        private Activations() {}

        static String run(long start, String[] arguments) {
            Orders orders = Tracing.newProvider(Orders.class);
            Activation first = Tracing.activate("startup_bench", orders);
            long firstDone = System.nanoTime();
            Payments payments = Tracing.newProvider(Payments.class);
            Activation second = Tracing.activate("startup_bench_second", payments);
            long secondDone = System.nanoTime();
            // Called, so that a provider that cannot take its calls fails here.
            orders.placed(1, 2L, "item");
            payments.refused(3, "card");
            String expected = arguments.length > 2 && arguments[1].equals("--expect-active") ? arguments[2] : null;
            boolean active = first.isActive();
            if (expected != null && Boolean.parseBoolean(expected) != active) {
                throw new IllegalStateException("CHECK FAILED: the first activation is "
                        + (active ? "active" : "inactive: " + first.inactiveReason()) + ", expected "
                        + (active ? "inactive" : "active"));
            }
            if (second.isActive() != active) {
                throw new IllegalStateException("CHECK FAILED: the second activation differs from the first");
            }
            String line = "first_ns=" + (firstDone - start) + " second_ns=" + (secondDone - firstDone)
                    + " active=" + active + " backends=" + first.backends();
            second.close();
            first.close();
            return line;
        }
    }

    /** A first {@code java.util.logging} use, as a library asks before it logs. */
    static final class JulLogger {
        private JulLogger() {}

        static String run(long start) {
            boolean loggable = Logger.getLogger("startup.bench").isLoggable(Level.FINE);
            long done = System.nanoTime();
            return "first_ns=" + (done - start) + " loggable=" + loggable;
        }
    }

    /** A first {@link System.Logger} use, as a library asks before it logs. */
    static final class SystemLogger {
        private SystemLogger() {}

        static String run(long start) {
            boolean loggable = System.getLogger("startup.bench").isLoggable(System.Logger.Level.DEBUG);
            long done = System.nanoTime();
            return "first_ns=" + (done - start) + " loggable=" + loggable;
        }
    }

    /**
     * A first line logged through {@link System.Logger} at {@code INFO}, as
     * the framework logs whether tracing is on at its first activation: the
     * logger's set-up, then the record's caller, time and formatting.
     */
    static final class SystemLoggerLine {
        private SystemLoggerLine() {}

        static String run(long start) {
            System.getLogger("startup.bench").log(System.Logger.Level.INFO, "a first line");
            long done = System.nanoTime();
            return "first_ns=" + (done - start);
        }
    }

    /**
     * A first read of a runtime annotation, as describing a provider reads
     * its name: the JDK makes the annotation's proxy class.
     */
    static final class FirstAnnotation {
        private FirstAnnotation() {}

        @Retention(RetentionPolicy.RUNTIME)
        @interface Named {
            String value();
        }

        @Named("annotated")
        interface Annotated {}

        static String run(long start) {
            String value = Annotated.class.getAnnotation(Named.class).value();
            long done = System.nanoTime();
            return "first_ns=" + (done - start) + " value=" + value;
        }
    }

    /** A first commit of a hand-written JFR event, with no recording running. */
    static final class JfrEvent {
        private JfrEvent() {}

        @Name("startup_bench.Hand")
        static final class Hand extends Event {
            long value;
        }

        static String run(long start) {
            Hand event = new Hand();
            event.value = 42;
            event.commit();
            long done = System.nanoTime();
            return "first_ns=" + (done - start);
        }
    }

    /** A provider of eight probes of the usual kinds of arguments. */
    @ProviderName("startup_orders")
    public interface Orders {
        void received();

        void placed(int quantity, long id, String item);

        void priced(long cents);

        void shipped(String address);

        void cancelled(int reason);

        void retried(int attempt, long delayNanos);

        void flagged(boolean manual, String note);

        void closed(long id);
    }

    /** The second provider, also of eight probes. */
    @ProviderName("startup_payments")
    public interface Payments {
        void started();

        void refused(int code, String method);

        void charged(long cents);

        void refunded(long cents, String why);

        void timedOut(int seconds);

        void retried(int attempt);

        void settled(long id, long cents);

        void closed(boolean ok);
    }
}
