package norv.tracing.dtrace.bench;

import java.util.Arrays;

/**
 * The measuring harness: warm-up rounds, then many timed rounds, each giving
 * one figure per operation; medians and quartiles over the rounds. Two
 * bodies that are compared run in alternating order, round by round, so that
 * both see the same state of the machine, and their ratio is taken per pair
 * of rounds.
 *
 * <p>Every body folds what its operations return into a value that goes to
 * {@link #consume}, a volatile sink, so the compiler cannot drop the calls.
 */
final class Rounds {
    /** One round: does its work and returns the nanoseconds of the timed part. */
    interface Round {
        long run();
    }

    /** How many rounds, and how many operations each round times. */
    static final class Plan {
        final int warmups;
        final int rounds;
        final int operations;

        Plan(int warmups, int rounds, int operations) {
            this.warmups = warmups;
            this.rounds = rounds;
            this.operations = operations;
        }
    }

    /** The median and quartiles of one figure over the rounds. */
    static final class Spread {
        final double median;
        final double low;   // first quartile
        final double high;  // third quartile

        Spread(double[] values) {
            double[] sorted = values.clone();
            Arrays.sort(sorted);
            median = quantile(sorted, 0.5);
            low = quantile(sorted, 0.25);
            high = quantile(sorted, 0.75);
        }
    }

    /** A body against its floor: each per operation, and their ratio. */
    static final class Comparison {
        final Spread library;
        final Spread floor;
        final Spread ratio;

        Comparison(Spread library, Spread floor, Spread ratio) {
            this.library = library;
            this.floor = floor;
            this.ratio = ratio;
        }
    }

    private static volatile long sink;

    private Rounds() {}

    /** Keeps a result alive. */
    static void consume(long value) {
        sink = sink * 31 + value;
    }

    /** The sink's value, printed at the end so that it is observably used. */
    static long sink() {
        return sink;
    }

    /** A loop of a round's body, returning what it folded its calls into. */
    interface Sum {
        long run();
    }

    /** Runs a loop, keeps its sum, and returns the nanoseconds it took. */
    static long timed(Sum body) {
        long start = System.nanoTime();
        long sum = body.run();
        long elapsed = System.nanoTime() - start;
        consume(sum);
        return elapsed;
    }

    static Comparison compare(Plan plan, Round library, Round floor) {
        for (int round = 0; round < plan.warmups; round++) {
            library.run();
            floor.run();
        }
        double[] libraryFigures = new double[plan.rounds];
        double[] floorFigures = new double[plan.rounds];
        double[] ratios = new double[plan.rounds];
        for (int round = 0; round < plan.rounds; round++) {
            long libraryNanos;
            long floorNanos;
            if (round % 2 == 0) {
                libraryNanos = library.run();
                floorNanos = floor.run();
            } else {
                floorNanos = floor.run();
                libraryNanos = library.run();
            }
            libraryFigures[round] = (double) libraryNanos / plan.operations;
            floorFigures[round] = (double) floorNanos / plan.operations;
            ratios[round] = (double) libraryNanos / floorNanos;
        }
        return new Comparison(new Spread(libraryFigures), new Spread(floorFigures), new Spread(ratios));
    }

    /**
     * Several bodies against their floors, every one of them in every round,
     * each round starting at another body, so that a change in the machine's
     * load over the run touches all of them alike and their figures can be set
     * against each other. Whichever side comes first after another body would
     * pay for the change of body (caches, the VM's handle blocks), so before
     * each timed pair {@code settle} runs that body once, untimed.
     */
    static Comparison[] compareInterleaved(int warmups, int rounds, Round[] library, Round[] floor,
            Round[] settle, int[] operations) {
        int bodies = library.length;
        for (int round = 0; round < warmups; round++) {
            for (int body = 0; body < bodies; body++) {
                library[body].run();
                floor[body].run();
            }
        }
        double[][] libraryFigures = new double[bodies][rounds];
        double[][] floorFigures = new double[bodies][rounds];
        double[][] ratios = new double[bodies][rounds];
        for (int round = 0; round < rounds; round++) {
            for (int step = 0; step < bodies; step++) {
                int body = (step + round) % bodies;
                settle[body].run();
                long libraryNanos;
                long floorNanos;
                if (round % 2 == 0) {
                    libraryNanos = library[body].run();
                    floorNanos = floor[body].run();
                } else {
                    floorNanos = floor[body].run();
                    libraryNanos = library[body].run();
                }
                libraryFigures[body][round] = (double) libraryNanos / operations[body];
                floorFigures[body][round] = (double) floorNanos / operations[body];
                ratios[body][round] = (double) libraryNanos / floorNanos;
            }
        }
        Comparison[] comparisons = new Comparison[bodies];
        for (int body = 0; body < bodies; body++) {
            comparisons[body] = new Comparison(new Spread(libraryFigures[body]), new Spread(floorFigures[body]),
                    new Spread(ratios[body]));
        }
        return comparisons;
    }

    /**
     * Bodies measured side by side: every one in every round, each round
     * starting at another body, so that a change in the machine's load over
     * the run touches all alike; per body, its nanoseconds per operation.
     */
    static Spread[] interleaved(int warmups, int rounds, Round[] bodies, int[] operations) {
        for (int round = 0; round < warmups; round++) {
            for (Round body : bodies) {
                body.run();
            }
        }
        double[][] figures = new double[bodies.length][rounds];
        for (int round = 0; round < rounds; round++) {
            for (int step = 0; step < bodies.length; step++) {
                int body = (step + round) % bodies.length;
                figures[body][round] = (double) bodies[body].run() / operations[body];
            }
        }
        Spread[] spreads = new Spread[bodies.length];
        for (int body = 0; body < bodies.length; body++) {
            spreads[body] = new Spread(figures[body]);
        }
        return spreads;
    }

    /** Linear interpolation between the closest ranks. */
    private static double quantile(double[] sorted, double q) {
        double position = q * (sorted.length - 1);
        int below = (int) Math.floor(position);
        int above = Math.min(below + 1, sorted.length - 1);
        return sorted[below] + (sorted[above] - sorted[below]) * (position - below);
    }
}
