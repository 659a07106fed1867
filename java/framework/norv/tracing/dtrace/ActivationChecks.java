package norv.tracing.dtrace;

import java.lang.annotation.Annotation;
import java.util.HashMap;
import java.util.Map;
import java.util.Objects;

/**
 * What {@link Tracing#activate} checks before the library sees the providers:
 * every value the host would receive read once, a null refused with the path
 * to it, and no provider given twice or sharing its name with another.
 */
final class ActivationChecks {
    private ActivationChecks() {}

    /** The descriptions of the providers, checked, in order. */
    static DTraceProvider[] checked(Object[] providers) {
        DTraceProvider[] descriptions = new DTraceProvider[providers.length];
        Map<String, Integer> named = new HashMap<>();
        for (int index = 0; index < providers.length; index++) {
            Object provider = Objects.requireNonNull(providers[index], "providers[" + index + "]");
            DTraceProvider description =
                    provider instanceof DTraceProvider ? (DTraceProvider) provider : Tracing.providerOf(provider);
            for (int earlier = 0; earlier < index; earlier++) {
                if (descriptions[earlier] == description) {
                    throw new IllegalArgumentException("providers[" + earlier + "] and providers[" + index
                            + "] are the same provider, " + description.getProviderName());
                }
            }
            String name = checkedName(description, index);
            String refusal = ProbeRules.refusal(description);
            if (refusal != null) {
                throw new IllegalArgumentException(refusal);
            }
            Integer sameName = named.putIfAbsent(name, index);
            if (sameName != null) {
                throw new IllegalArgumentException("providers[" + sameName + "] and providers[" + index
                        + "] are both named " + name + "; the host tells providers apart by name");
            }
            descriptions[index] = description;
        }
        return descriptions;
    }

    /**
     * Reads every value of a provider that the host would receive, refusing a
     * null with the path to it, and returns the provider's name. A subclass
     * of DTraceProvider or DTraceProbe can return anything, so this is the
     * one place that sees what the library is about to see.
     */
    private static String checkedName(DTraceProvider provider, int index) {
        String where = "providers[" + index + "]";
        String name = returned(provider.getProviderName(), where + ".getProviderName()");
        DTraceProbe[] probes = returned(provider.getProbes(), where + ".getProbes()");
        for (int probeIndex = 0; probeIndex < probes.length; probeIndex++) {
            String probeWhere = where + ".getProbes()[" + probeIndex + "]";
            DTraceProbe probe = Objects.requireNonNull(probes[probeIndex], probeWhere + " is null");
            returned(probe.getFunctionName(), probeWhere + ".getFunctionName()");
            returned(probe.getProbeName(), probeWhere + ".getProbeName()");
            returned(probe.getMethod(), probeWhere + ".getMethod()");
        }
        for (Class<? extends Annotation> group : Attributes.GROUPS) {
            String groupName = "(" + group.getSimpleName() + ")";
            returned(provider.getNameStabilityFor(group), where + ".getNameStabilityFor" + groupName);
            returned(provider.getDataStabilityFor(group), where + ".getDataStabilityFor" + groupName);
            returned(provider.getDependencyClassFor(group), where + ".getDependencyClassFor" + groupName);
        }
        return name;
    }

    private static <T> T returned(T value, String call) {
        // Tested here rather than through a message supplier: no lambda on the
        // first activation's path.
        if (value == null) {
            throw new NullPointerException(call + " returned null");
        }
        return value;
    }

}
