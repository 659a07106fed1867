package norv.tracing.dtrace.bench;

import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/** Prints the figures, and gathers the ratios against their targets for a summary. */
final class Report {
    private static final List<String> summary = new ArrayList<>();
    private static boolean judged = true;

    private Report() {}

    /** In a check run the figures come from a round or two and are not judged. */
    static void setJudged(boolean judge) {
        judged = judge;
    }

    static void section(String title) {
        System.out.println();
        System.out.println("-- " + title);
    }

    static void line(String format, Object... arguments) {
        System.out.println(String.format(Locale.ROOT, format, arguments));
    }

    /** A time in nanoseconds, in a unit that keeps three or four digits. */
    static String time(double nanos) {
        if (nanos < 1e3) {
            return String.format(Locale.ROOT, "%.1f ns", nanos);
        }
        if (nanos < 1e6) {
            return String.format(Locale.ROOT, "%.2f us", nanos / 1e3);
        }
        return String.format(Locale.ROOT, "%.2f ms", nanos / 1e6);
    }

    static String spread(Rounds.Spread spread) {
        return String.format(Locale.ROOT, "%s [%s .. %s]", time(spread.median), time(spread.low), time(spread.high));
    }

    static String ratio(Rounds.Spread ratio) {
        return String.format(Locale.ROOT, "%.3f [%.3f .. %.3f]", ratio.median, ratio.low, ratio.high);
    }

    /** One benchmark against its floor, per operation, with its target ratio. */
    static void comparison(String name, String operation, Rounds.Comparison figures, double target) {
        line("%-14s library %-36s floor %-36s per %s", name, spread(figures.library), spread(figures.floor),
                operation);
        String verdict = verdict(figures.ratio.median, target);
        line("%-14s ratio %s  target <= %.2f: %s", "", ratio(figures.ratio), target, verdict);
        summary.add(String.format(Locale.ROOT, "%-34s ratio %.3f  (target <= %.2f) %s", name, figures.ratio.median,
                target, verdict));
    }

    /** A ratio against its target, printed and kept for the summary. */
    static void target(String name, double ratio, double target) {
        String verdict = verdict(ratio, target);
        line("%-36s %.2f  target <= %.2f: %s", name, ratio, target, verdict);
        summary.add(String.format(Locale.ROOT, "%-34s ratio %.3f  (target <= %.2f) %s", name, ratio, target, verdict));
    }

    static String verdict(double ratio, double target) {
        if (!judged) {
            return "not judged (check run)";
        }
        return ratio <= target ? "met" : "SHORT";
    }

    /** A figure for the summary that is not a ratio. */
    static void note(String text) {
        summary.add(text);
    }

    static void printSummary() {
        section("summary");
        for (String entry : summary) {
            System.out.println(entry);
        }
    }
}
