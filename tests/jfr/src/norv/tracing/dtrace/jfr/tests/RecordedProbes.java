package norv.tracing.dtrace.jfr.tests;

import com.norv.tracing.dtrace.ArgsAttributes;
import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderAttributes;
import com.norv.tracing.dtrace.ProviderName;
import com.norv.tracing.dtrace.StabilityLevel;
import java.util.List;

/** The providers the recorded programs fire, compiled with parameter names (javac -parameters). */
final class RecordedProbes {
    private RecordedProbes() {}

    /** A probe of every argument kind, and names JFR takes only once mapped. */
    @ProviderName("shop")
    @ProviderAttributes(name = StabilityLevel.EVOLVING, data = StabilityLevel.EVOLVING,
            dependency = DependencyClass.COMMON)
    @ArgsAttributes(name = StabilityLevel.STABLE, data = StabilityLevel.UNSTABLE, dependency = DependencyClass.ISA)
    interface Shop {
        @FunctionName("checkout")
        @ProbeName("order-start")
        void orderStart(long orderId, String customer);

        void numbers(boolean flag, char unit, byte octet, short half, int whole, long large);

        void decimals(float single, double twice);

        void objects(Object thing, List<String> names, Integer boxed);

        // More than six: the generated class passes them boxed.
        void many(int a, int b, int c, int d, int e, int f, int g, String text);

        // Parameters named as the fields every event has.
        void timing(long duration, String startTime);

        @ProbeName("new")
        void created(long id);

        // Turned off by the recording's own setting, which the provider option leaves.
        void muted(long value);

        @FunctionName("left")
        @ProbeName("same")
        void sameOnTheLeft(long side);

        @FunctionName("right")
        @ProbeName("same")
        void sameOnTheRight(long side);
    }

    /** A provider no setting asks for: it records nothing. */
    @ProviderName("quiet")
    interface Quiet {
        void never(long value);
    }

    /** A provider whose one probe is enabled by its own name, the other not at all. */
    @ProviderName("picked")
    interface Picked {
        void chosen(long value);

        void passed(long value);
    }

    /** Names that become others: the provider option names it as declared. */
    @ProviderName("odd-names.v2")
    interface OddNames {
        @ProbeName("1st-probe")
        void first(String text);
    }
}
