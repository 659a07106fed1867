package shop;

import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;

/** A provider compiled with -parameters: its object names the parameters. */
@ProviderName("shop")
public interface Orders {
    @ProbeName("order-start")
    void orderStart(long order, String customer);

    @ProbeName("order-done")
    void orderDone(long order, double total, boolean paid);
}
