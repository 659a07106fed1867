package com.example;

import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;

/** The provider of docs/tracing.md, as declared there. */
@ProviderName("shop")
public interface ShopProbes {
    @FunctionName("checkout")
    @ProbeName("order-start")
    void orderStart(long orderId, String customer);
}
