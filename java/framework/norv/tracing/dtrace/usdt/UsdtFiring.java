package norv.tracing.dtrace.usdt;

import java.lang.reflect.Method;

/** The natives of the USDT host module that fire probes and list its objects. */
final class UsdtFiring {
    private UsdtFiring() {}

    static native boolean fire0(Method probe, long[] values, byte[][] texts);

    static native String[] objects0();
}
