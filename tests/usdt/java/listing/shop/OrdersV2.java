package shop;

import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;

/**
 * The next version of the provider, of the same name, a probe more and one
 * argument more, compiled without -parameters: a second object of the name,
 * whose parameters have no names.
 */
@ProviderName("shop")
public interface OrdersV2 {
    @ProbeName("order-start")
    void orderStart(long order, String customer, int items);

    @ProbeName("refund")
    void refund(long order, char reason);
}
