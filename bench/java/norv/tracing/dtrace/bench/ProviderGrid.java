package norv.tracing.dtrace.bench;

import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.StabilityLevel;
import java.lang.annotation.Annotation;
import java.lang.reflect.Method;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashMap;
import java.util.IdentityHashMap;
import java.util.Map;
import norv.tracing.dtrace.Attributes;
import norv.tracing.dtrace.DTraceProbe;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.host.ReferenceHost;
import norv.tracing.dtrace.host.Registration;

/**
 * Providers of a given shape for the activation benchmarks, and the check
 * that the host registered all of them as they are.
 */
final class ProviderGrid {
    private ProviderGrid() {}

    /** Real methods for the probes to stand for, in a fixed order. */
    static Method[] methodPool() {
        Method[] methods = String.class.getMethods();
        Arrays.sort(methods, Comparator.comparing(Method::toString));
        return methods;
    }

    /** Providers named provider0.., each with probes probe0.. over the pool's methods. */
    static DTraceProvider[] build(int providerCount, int probesEach, Method[] pool) {
        StabilityLevel[] levels = StabilityLevel.values();
        DependencyClass[] classes = DependencyClass.values();
        DTraceProvider[] providers = new DTraceProvider[providerCount];
        int methodIndex = 0;
        for (int provider = 0; provider < providerCount; provider++) {
            DTraceProbe[] probes = new DTraceProbe[probesEach];
            for (int probe = 0; probe < probesEach; probe++) {
                probes[probe] = new DTraceProbe(pool[methodIndex++ % pool.length], "function" + (probe % 7),
                        "probe" + probe);
            }
            Map<Class<? extends Annotation>, Attributes> groups = new HashMap<>();
            for (int group = 0; group < Attributes.GROUPS.size(); group++) {
                int seed = provider + group;
                groups.put(Attributes.GROUPS.get(group), new Attributes(levels[seed % levels.length],
                        levels[(seed + 3) % levels.length], classes[seed % classes.length]));
            }
            providers[provider] = new DTraceProvider("provider" + provider, probes, groups);
        }
        return providers;
    }

    static int probeCount(DTraceProvider[] providers) {
        int total = 0;
        for (DTraceProvider provider : providers) {
            total += provider.getProbes().length;
        }
        return total;
    }

    /** Checks that the live activation holds every provider and probe as given. */
    static void verifyRegistered(long handle, String module, DTraceProvider[] providers) {
        Verify.that(handle != 0, "the activation of " + describe(providers) + " has a handle");
        Registration registration = ReferenceHost.registration(handle);
        Verify.that(registration != null, "the host holds activation " + handle);
        Verify.equal(module, registration.module, "module name");
        Verify.equal(providers.length, registration.providers.size(), "providers registered");
        Map<Method, Long> methodIds = new IdentityHashMap<>();
        for (int index = 0; index < providers.length; index++) {
            DTraceProvider provider = providers[index];
            Registration.Provider registered = registration.providers.get(index);
            Verify.equal(provider.getProviderName(), registered.name, "name of provider " + index);
            for (int group = 0; group < Attributes.GROUPS.size(); group++) {
                Attributes expected = provider.getAttributesFor(Attributes.GROUPS.get(group));
                int[] triple = Arrays.copyOfRange(registered.attributes, 3 * group, 3 * group + 3);
                Verify.that(Arrays.equals(new int[] {expected.getNameStability().getEncoding(),
                        expected.getDataStability().getEncoding(), expected.getDependencyClass().getEncoding()},
                        triple), "attribute group " + group + " of provider " + index);
            }
            DTraceProbe[] probes = provider.getProbes();
            Verify.equal(probes.length, registered.probes.size(), "probes of provider " + index);
            for (int probe = 0; probe < probes.length; probe++) {
                Registration.Probe copy = registered.probes.get(probe);
                String where = "probe " + probe + " of provider " + index;
                Verify.equal(probes[probe].getFunctionName(), copy.function, "function of " + where);
                Verify.equal(probes[probe].getProbeName(), copy.name, "name of " + where);
                long methodId = methodIds.computeIfAbsent(probes[probe].getMethod(), ReferenceHost::methodId);
                Verify.equal(methodId, copy.methodId, "method of " + where);
            }
        }
    }

    static String describe(DTraceProvider[] providers) {
        return providers.length + " x " + (providers.length == 0 ? 0 : providers[0].getProbes().length);
    }
}
