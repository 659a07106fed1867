package norv.tracing.dtrace.usdt;

import java.lang.reflect.Method;

/** The USDT host's natives, for suites outside their package. */
public final class UsdtNatives {
    private UsdtNatives() {}

    public static boolean fire0(Method probe, long[] values, String[] texts) {
        return UsdtFiring.fire0(probe, values, texts);
    }

    public static String[] objects0() {
        return UsdtFiring.objects0();
    }
}
