package norv.tracing.dtrace;

import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;

/**
 * The probe handles of one activation and the ways {@link Activation} finds
 * them: by a provider's method, by probe and function name, or by the call a
 * lambda makes on a stand-in.
 */
final class ProbeHandles {
    private final Activation activation;
    private final List<DTraceProvider> providers;
    // By provider, a handle for each probe in the order the host was given them.
    private final Probe[][] probes;
    private final Map<Method, List<Probe>> byMethod = new HashMap<>();

    ProbeHandles(Activation activation, List<DTraceProvider> providers, WithdrawableGate[] gates) {
        this.activation = activation;
        this.providers = providers;
        probes = new Probe[providers.size()][];
        for (int index = 0; index < probes.length; index++) {
            DTraceProbe[] described = providers.get(index).getProbes();
            probes[index] = new Probe[described.length];
            for (int probe = 0; probe < described.length; probe++) {
                probes[index][probe] = new Probe(activation, described[probe], gates[index], probe);
                List<Probe> ofMethod = byMethod.get(described[probe].getMethod());
                if (ofMethod == null) {
                    ofMethod = new ArrayList<>(1);
                    byMethod.put(described[probe].getMethod(), ofMethod);
                }
                ofMethod.add(probes[index][probe]);
            }
        }
    }

    /**
     * The handles of a probe method; a provider class's own method stands for
     * the interface method it implements.
     *
     * @throws IllegalArgumentException when it is no probe method of these providers
     */
    List<Probe> of(Method method) {
        List<Probe> found = byMethod.get(method);
        if (found != null) {
            return found;
        }
        Class<?> declaring = method.getDeclaringClass();
        if (Proxy.isProxyClass(declaring) || GeneratedProviders.isGenerated(declaring)) {
            for (Map.Entry<Method, List<Probe>> candidate : byMethod.entrySet()) {
                Method probeMethod = candidate.getKey();
                if (probeMethod.getName().equals(method.getName())
                        && probeMethod.getDeclaringClass().isAssignableFrom(declaring)
                        && Arrays.equals(probeMethod.getParameterTypes(), method.getParameterTypes())) {
                    return candidate.getValue();
                }
            }
        }
        throw new IllegalArgumentException(method + " is not a probe method of the providers of " + activation);
    }

    /** By probe name and, unless null, function name. */
    Probe of(Object provider, String functionName, String probeName) {
        DTraceProvider description =
                provider instanceof DTraceProvider ? (DTraceProvider) provider : Tracing.providerOf(provider);
        int index = -1;
        for (int candidate = 0; candidate < providers.size() && index < 0; candidate++) {
            index = providers.get(candidate) == description ? candidate : -1;
        }
        if (index < 0) {
            throw new IllegalArgumentException(description.getProviderName() + " is not a provider of " + activation);
        }
        Probe found = null;
        List<String> named = new ArrayList<>();
        for (Probe probe : probes[index]) {
            DTraceProbe described = probe.getProbe();
            named.add(described.toString());
            if (described.getProbeName().equals(probeName)
                    && (functionName == null || described.getFunctionName().equals(functionName))) {
                if (found != null) {
                    throw new IllegalArgumentException(description.getProviderName() + " has several probes named "
                            + probeName + " (" + found.getProbe() + " and " + described + "); name the function too");
                }
                found = probe;
            }
        }
        if (found == null) {
            throw new IllegalArgumentException(description.getProviderName() + " has no probe "
                    + (functionName == null ? "named " + probeName : functionName + ":" + probeName)
                    + "; its probes are " + named);
        }
        return found;
    }

    /** By the one probe method the call calls on a stand-in of the provider. */
    @SuppressWarnings("unchecked")
    <T> Probe of(T provider, Consumer<? super T> call) {
        DTraceProvider description = Tracing.providerOf(provider);
        Class<?>[] interfaces = provider.getClass().getInterfaces();
        List<Method> called = new ArrayList<>();
        Object recorder = Proxy.newProxyInstance(interfaces[0].getClassLoader(), interfaces, (self, method, args) -> {
            if (method.getDeclaringClass() == Object.class) {
                return method.getName().equals("equals") ? self == args[0]
                        : method.getName().equals("hashCode") ? 0 : "a recorder of probe calls";
            }
            called.add(method);
            return null;
        });
        call.accept((T) recorder);
        if (called.size() != 1) {
            throw new IllegalArgumentException("the call must call one probe method of "
                    + description.getProviderName() + ", and it called " + called);
        }
        int index = providers.indexOf(description);
        for (Probe probe : of(called.get(0))) {
            if (index >= 0 && Arrays.asList(probes[index]).contains(probe)) {
                return probe;
            }
        }
        throw new IllegalArgumentException(description.getProviderName() + " is not a provider of " + activation);
    }
}
