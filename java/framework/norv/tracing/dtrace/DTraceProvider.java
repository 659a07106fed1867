package norv.tracing.dtrace;

import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.StabilityLevel;
import java.lang.annotation.Annotation;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

/**
 * A provider as the native reader sees it: a name, its probes and the five
 * groups of stability and dependency attributes, asked for by the annotation
 * type of the group. A group that was not given is {@link Attributes#DEFAULT}.
 *
 * <p>A subclass may compute what its methods return; {@link Tracing#activate}
 * reads each value once and refuses a null before the library reads them
 * again. The library calls {@code getProviderName}, {@code getProbes} and the
 * three {@code get...For} methods by name, so they keep these signatures.
 */
public class DTraceProvider {
    private final String providerName;
    private final DTraceProbe[] probes;
    private final Map<Class<?>, Attributes> attributes;
    // The unclosed activations of this provider: while the provider is
    // reachable they are, so that none is withdrawn while its probes are in
    // use (see Activation).
    final Set<Activation> liveActivations = ConcurrentHashMap.newKeySet();
    // What the framework keeps for the provider object made from this
    // description by Tracing.newProvider; null for a description made otherwise.
    volatile ProviderState state;

    public DTraceProvider(String providerName, DTraceProbe[] probes,
            Map<Class<? extends Annotation>, Attributes> attributes) {
        this.providerName = Objects.requireNonNull(providerName, "providerName");
        this.probes = probes.clone();
        for (DTraceProbe probe : this.probes) {
            Objects.requireNonNull(probe, "probe");
        }
        this.attributes = new HashMap<>();
        for (Map.Entry<Class<? extends Annotation>, Attributes> group : attributes.entrySet()) {
            if (!Attributes.GROUPS.contains(group.getKey())) {
                throw new IllegalArgumentException("not an attribute annotation type: " + group.getKey());
            }
            this.attributes.put(group.getKey(), Objects.requireNonNull(group.getValue(), "attributes"));
        }
    }

    /** The provider's name. */
    public String getProviderName() {
        return providerName;
    }

    /**
     * The provider's probes; a copy, in the order the constructor was given
     * them. A description from {@link Tracing#describe} holds them ordered by
     * probe name and then function, not in the interface's declaration order,
     * which reflection does not keep.
     */
    public DTraceProbe[] getProbes() {
        return probes.clone();
    }

    /** The attributes of one group, by its annotation type. */
    public Attributes getAttributesFor(Class<?> annotationType) {
        return attributes.getOrDefault(annotationType, Attributes.DEFAULT);
    }

    /** The name stability of one group, by its annotation type. */
    public StabilityLevel getNameStabilityFor(Class<?> annotationType) {
        return getAttributesFor(annotationType).getNameStability();
    }

    /** The data stability of one group, by its annotation type. */
    public StabilityLevel getDataStabilityFor(Class<?> annotationType) {
        return getAttributesFor(annotationType).getDataStability();
    }

    /** The dependency class of one group, by its annotation type. */
    public DependencyClass getDependencyClassFor(Class<?> annotationType) {
        return getAttributesFor(annotationType).getDependencyClass();
    }

    @Override
    public String toString() {
        return providerName + Arrays.toString(probes);
    }
}
