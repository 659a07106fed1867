package norv.tracing.dtrace;

import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.StabilityLevel;

/**
 * A provider that is not a DTraceProvider: the reader finds its methods on
 * whatever class the object has. One of its methods can be told to throw or to
 * hand back null, for one attribute group or for all of them. It names no
 * annotation class itself, so it also serves a class path that lacks one.
 */
public class ScriptedProvider {
    enum Fault { THROW, RETURN_NULL }

    private final String name;
    private final DTraceProbe[] probes;
    private String faultyMethod = "";
    private Class<?> faultyGroup;
    private Fault fault;

    /** What the faulty method throws, so a test can see that this very one arrives. */
    final IllegalStateException thrown;

    ScriptedProvider(String name, DTraceProbe... probes) {
        this.name = name;
        this.probes = probes;
        this.thrown = new IllegalStateException("scripted fault of provider " + name);
    }

    /** Makes one method fail; for an attribute getter, only for {@code group} unless it is null. */
    ScriptedProvider failing(String method, Class<?> group, Fault fault) {
        this.faultyMethod = method;
        this.faultyGroup = group;
        this.fault = fault;
        return this;
    }

    private <T> T answer(String method, Class<?> group, T value) {
        if (!method.equals(faultyMethod) || (faultyGroup != null && faultyGroup != group)) {
            return value;
        }
        if (fault == Fault.THROW) {
            throw thrown;
        }
        return null;
    }

    public DTraceProbe[] getProbes() {
        return answer("getProbes", null, probes);
    }

    public String getProviderName() {
        return answer("getProviderName", null, name);
    }

    public StabilityLevel getNameStabilityFor(Class<?> group) {
        return answer("getNameStabilityFor", group, StabilityLevel.EVOLVING);
    }

    public StabilityLevel getDataStabilityFor(Class<?> group) {
        return answer("getDataStabilityFor", group, StabilityLevel.STABLE);
    }

    public DependencyClass getDependencyClassFor(Class<?> group) {
        return answer("getDependencyClassFor", group, DependencyClass.ISA);
    }
}
