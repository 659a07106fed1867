package norv.tracing.dtrace;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Calls on a provider that is a {@link java.lang.reflect.Proxy}, where no class
 * could be generated: each probe method reads its flag from the provider's
 * flags, as a generated class does, but through reflection, with its
 * arguments boxed.
 */
final class ProxyProviderHandler implements InvocationHandler {
    private static final Object[] NO_ARGUMENTS = {};

    final ProviderState state;
    // A probe method by name and parameter types: the proxy passes the
    // interface method it found, which for override-equivalent methods may be
    // another of them than the description's.
    private final Map<List<Object>, Integer> indexes = new HashMap<>();
    // The same, by the Method objects the proxy passes, which it keeps: a
    // signature per call would cost more than the call.
    private final Map<Method, Integer> byMethod = new ConcurrentHashMap<>();

    ProxyProviderHandler(ProviderState state) {
        this.state = state;
        for (int index = 0; index < state.probeCount(); index++) {
            indexes.putIfAbsent(signature(state.method(index)), index);
        }
    }

    private static List<Object> signature(Method method) {
        List<Object> signature = new ArrayList<>();
        signature.add(method.getName());
        signature.addAll(Arrays.asList(method.getParameterTypes()));
        return signature;
    }

    @Override
    public Object invoke(Object proxy, Method method, Object[] arguments) {
        if (method.getDeclaringClass() == Object.class) {
            switch (method.getName()) {
                case "equals":
                    return proxy == arguments[0];
                case "hashCode":
                    return System.identityHashCode(proxy);
                default:
                    return state.toString();
            }
        }
        Integer index = byMethod.get(method);
        if (index == null) {
            index = indexes.getOrDefault(signature(method), -1);
            byMethod.put(method, index);
        }
        // The check comes first so that a disabled probe never has its
        // arguments converted.
        if (index >= 0) {
            ProbeGate gate = state.gate();
            if (gate.isRaisedAt(index)) {
                gate.fire(index, arguments == null ? NO_ARGUMENTS : arguments);
            }
        }
        return null;
    }
}
