package norv.tracing.dtrace;

import com.norv.tracing.dtrace.ArgsAttributes;
import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderAttributes;
import com.norv.tracing.dtrace.ProviderName;
import com.norv.tracing.dtrace.StabilityLevel;

/** A provider declared the way applications declare them. */
@ProviderName("shop")
@ProviderAttributes(name = StabilityLevel.STABLE, data = StabilityLevel.EVOLVING, dependency = DependencyClass.COMMON)
@ArgsAttributes(name = StabilityLevel.UNSTABLE)
public interface ShopProbes {
    @ProbeName("order-placed")
    @FunctionName("checkout")
    void orderPlaced(String item, int count);

    void cartEmptied();
}
