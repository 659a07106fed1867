package norv.tracing.dtrace;

import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import norv.tracing.dtrace.spi.ProbeFiring;

/**
 * The two proxy providers the probe benchmarks set beside the generated
 * class: the framework's own fallback, which reads its flags as a generated
 * class does but boxes every call, and the proxy every provider was before
 * providers were generated, which asked the library on every call.
 */
public final class BenchProviders {
    private BenchProviders() {}

    /** The framework's proxy fallback for the interface. */
    public static <T> T proxy(Class<T> providerInterface) {
        DTraceProvider description = Tracing.describe(providerInterface);
        ProviderState state = new ProviderState(description, "proxy: for the benchmark");
        description.state = state;
        return providerInterface.cast(Proxy.newProxyInstance(providerInterface.getClassLoader(),
                new Class<?>[] {providerInterface}, new ProxyProviderHandler(state)));
    }

    /** A proxy that checks each call with the library's isEnabled0, and fires the boxed arguments. */
    public static <T> T libraryCheckedProxy(Class<T> providerInterface) {
        DTraceProvider description = Tracing.describe(providerInterface);
        ProviderState state = new ProviderState(description, "proxy: checked by the library");
        description.state = state;
        ProbeFiring firing = FiringService.get();
        Object[] none = {};
        return providerInterface.cast(Proxy.newProxyInstance(providerInterface.getClassLoader(),
                new Class<?>[] {providerInterface}, (proxy, method, arguments) -> {
                    if (method.getDeclaringClass() == Object.class) {
                        return method.getName().equals("equals") ? proxy == arguments[0]
                                : method.getName().equals("hashCode") ? System.identityHashCode(proxy)
                                : state.toString();
                    }
                    if (firing != null && JVM.isEnabled0(method)) {
                        firing.fire(method, arguments == null ? none : arguments);
                    }
                    return null;
                }));
    }

    /** Whether the library's own check finds the method's probe enabled. */
    public static boolean libraryIsEnabled(Method method) {
        return JVM.isEnabled0(method);
    }
}
