package norv.tracing.dtrace.reliability;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import norv.tracing.dtrace.Attributes;
import norv.tracing.dtrace.DTraceProbe;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.host.ReferenceHost;
import norv.tracing.dtrace.host.Registration;

/**
 * What the host must hold after a successful activation, taken from the same
 * Java methods the library reads, and compared with the host's copy.
 */
final class ExpectedActivation {
    private final String module;
    private final List<String> providerNames = new ArrayList<>();
    private final List<int[]> attributes = new ArrayList<>();
    private final List<List<DTraceProbe>> probes = new ArrayList<>();
    // The methods of every probe, duplicates kept: the host counts each.
    final List<Method> methods = new ArrayList<>();

    /** Only for providers that read without a fault. */
    ExpectedActivation(String module, Object[] providers) {
        this.module = module;
        for (Object element : providers) {
            DTraceProvider provider = (DTraceProvider) element;
            providerNames.add(provider.getProviderName());
            int[] encodings = new int[15];
            for (int group = 0; group < Attributes.GROUPS.size(); group++) {
                Class<?> annotation = Attributes.GROUPS.get(group);
                encodings[3 * group] = provider.getNameStabilityFor(annotation).getEncoding();
                encodings[3 * group + 1] = provider.getDataStabilityFor(annotation).getEncoding();
                encodings[3 * group + 2] = provider.getDependencyClassFor(annotation).getEncoding();
            }
            attributes.add(encodings);
            List<DTraceProbe> own = new ArrayList<>();
            for (DTraceProbe probe : provider.getProbes()) {
                own.add(probe);
                methods.add(probe.getMethod());
            }
            probes.add(own);
        }
    }

    /** Checks the host's copy for the handle; returns whether all of it matched. */
    boolean matches(Checks checks, long handle) {
        Registration registration = ReferenceHost.registration(handle);
        String where = "activation " + handle + " (" + module + ")";
        if (!checks.check(registration != null, "the host holds no " + where)) {
            return false;
        }
        boolean matched = checks.checkEqual(module, registration.module, "module of " + where);
        if (!checks.checkEqual(providerNames.size(), registration.providers.size(), "providers of " + where)) {
            return false;
        }
        for (int index = 0; index < providerNames.size(); index++) {
            Registration.Provider provider = registration.providers.get(index);
            String at = where + " provider " + index;
            matched &= checks.checkEqual(providerNames.get(index), provider.name, "name of " + at);
            matched &= checks.check(Arrays.equals(attributes.get(index), provider.attributes),
                    "attributes of " + at + ": expected " + Arrays.toString(attributes.get(index))
                            + ", got " + Arrays.toString(provider.attributes));
            List<DTraceProbe> own = probes.get(index);
            if (!checks.checkEqual(own.size(), provider.probes.size(), "probes of " + at)) {
                matched = false;
                continue;
            }
            for (int probe = 0; probe < own.size(); probe++) {
                DTraceProbe expected = own.get(probe);
                Registration.Probe actual = provider.probes.get(probe);
                String of = at + " probe " + probe;
                // Compared one by one: a mismatch then says which field went wrong.
                matched &= checks.checkEqual(expected.getFunctionName(), actual.function, "function of " + of);
                matched &= checks.checkEqual(expected.getProbeName(), actual.name, "name of " + of);
                matched &= checks.checkEqual(ReferenceHost.methodId(expected.getMethod()), actual.methodId,
                        "method of " + of);
            }
        }
        return matched;
    }
}
