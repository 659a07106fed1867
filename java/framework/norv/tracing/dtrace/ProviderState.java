package norv.tracing.dtrace;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

/**
 * What the framework keeps for one provider object of
 * {@link Tracing#newProvider}: its description, how it is implemented, and
 * the flags of the activations it is in, which it publishes to the provider
 * object. Public because a generated provider's constructor takes it; there is
 * no way for other code to get one.
 *
 * <p>In no activation every probe reads disabled; in one, that activation's
 * flags; in several, their union.
 */
public final class ProviderState {
    final DTraceProvider description;
    private final Method[] methods;
    private final String implementation;
    // The flags of each activation the provider is in; guarded by this.
    private final List<ProbeFlags> activations = new ArrayList<>(1);
    private volatile ProbeFlags flags = ProbeFlags.CLEAR;
    private GeneratedProvider reader;  // the generated provider object; null for a proxy

    ProviderState(DTraceProvider description, String implementation) {
        this.description = description;
        this.implementation = implementation;
        DTraceProbe[] probes = description.getProbes();
        methods = new Method[probes.length];
        for (int index = 0; index < probes.length; index++) {
            methods[index] = probes[index].getMethod();
        }
    }

    synchronized void readBy(GeneratedProvider provider) {
        reader = provider;
        provider.flags = flags;
    }

    /** The flags the provider reads now. */
    ProbeFlags flags() {
        return flags;
    }

    Method method(int probe) {
        return methods[probe];
    }

    int probeCount() {
        return methods.length;
    }

    synchronized void attach(ProbeFlags activated) {
        activations.add(activated);
        settle();
    }

    synchronized void detach(ProbeFlags activated) {
        activations.remove(activated);
        settle();
    }

    private void settle() {
        ProbeFlags settled = activations.isEmpty() ? ProbeFlags.CLEAR
                : activations.size() == 1 ? activations.get(0) : new UnionFlags(activations);
        flags = settled;
        if (reader != null) {
            reader.flags = settled;
        }
    }

    /** How the provider is implemented: a generated class, or a proxy and why. */
    String implementation() {
        return implementation;
    }

    @Override
    public String toString() {
        return "provider " + description + " (" + implementation + ")";
    }
}
