package norv.tracing.dtrace.reliability;

import java.util.Map;
import java.util.concurrent.ConcurrentSkipListMap;
import java.util.concurrent.atomic.LongAdder;

/** Named counts of what a run tried and saw, from any thread, for its summary. */
final class Tally {
    private final Map<String, LongAdder> counts = new ConcurrentSkipListMap<>();

    void add(String name) {
        add(name, 1);
    }

    void add(String name, long amount) {
        counts.computeIfAbsent(name, key -> new LongAdder()).add(amount);
    }

    long get(String name) {
        LongAdder count = counts.get(name);
        return count == null ? 0 : count.sum();
    }

    /** The sum of every count whose name begins with the prefix. */
    long total(String prefix) {
        long sum = 0;
        for (Map.Entry<String, LongAdder> entry : counts.entrySet()) {
            if (entry.getKey().startsWith(prefix)) {
                sum += entry.getValue().sum();
            }
        }
        return sum;
    }

    /** Every count whose name begins with the prefix, one "  name  count" line each. */
    String lines(String prefix) {
        StringBuilder text = new StringBuilder();
        for (Map.Entry<String, LongAdder> entry : counts.entrySet()) {
            if (entry.getKey().startsWith(prefix)) {
                text.append(String.format("    %-44s %10d%n", entry.getKey().substring(prefix.length()),
                        entry.getValue().sum()));
            }
        }
        return text.toString();
    }
}
