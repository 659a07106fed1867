package norv.tracing.dtrace;

import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.StabilityLevel;

/** A provider class that lacks getProviderName: the reader's lookup of it fails. */
public class ProviderWithoutName {
    private final DTraceProbe[] probes;

    ProviderWithoutName(DTraceProbe... probes) {
        this.probes = probes;
    }

    public DTraceProbe[] getProbes() {
        return probes;
    }

    public StabilityLevel getNameStabilityFor(Class<?> group) {
        return StabilityLevel.STABLE;
    }

    public StabilityLevel getDataStabilityFor(Class<?> group) {
        return StabilityLevel.STABLE;
    }

    public DependencyClass getDependencyClassFor(Class<?> group) {
        return DependencyClass.COMMON;
    }
}
