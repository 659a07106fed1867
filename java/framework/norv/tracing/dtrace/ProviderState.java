package norv.tracing.dtrace;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

/**
 * What the framework keeps for one provider object of
 * {@link Tracing#newProvider}: its description, how it is implemented, and
 * the gates of the activations it is in, whose one gate it publishes to the
 * provider object. Public because a generated provider's constructor takes it; there is
 * no way for other code to get one.
 *
 * <p>In no activation the gate is {@link ProbeGate#CLOSED}; in one, that
 * activation's; in several, their union.
 */
public final class ProviderState {
    final DTraceProvider description;
    private final Method[] methods;
    private final String implementation;
    // The gate of each activation the provider is in; guarded by this.
    private final List<ProbeGate> activationGates = new ArrayList<>(1);
    private volatile ProbeGate gate = ProbeGate.CLOSED;
    private GeneratedProvider providerObject;  // null for a proxy, which asks gate()

    ProviderState(DTraceProvider description, String implementation) {
        this.description = description;
        this.implementation = implementation;
        DTraceProbe[] probes = description.getProbes();
        methods = new Method[probes.length];
        for (int index = 0; index < probes.length; index++) {
            methods[index] = probes[index].getMethod();
        }
    }

    synchronized void publishTo(GeneratedProvider provider) {
        providerObject = provider;
        provider.gate = gate;
    }

    /** The gate the provider reads now. */
    ProbeGate gate() {
        return gate;
    }

    Method method(int probe) {
        return methods[probe];
    }

    int probeCount() {
        return methods.length;
    }

    synchronized void attach(ProbeGate activated) {
        activationGates.add(activated);
        settle();
    }

    synchronized void detach(ProbeGate activated) {
        activationGates.remove(activated);
        settle();
    }

    private void settle() {
        ProbeGate settled = activationGates.isEmpty() ? ProbeGate.CLOSED
                : activationGates.size() == 1 ? activationGates.get(0) : new UnionGate(activationGates);
        gate = settled;
        if (providerObject != null) {
            providerObject.gate = settled;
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
