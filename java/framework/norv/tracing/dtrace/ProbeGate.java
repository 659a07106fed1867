package norv.tracing.dtrace;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import norv.tracing.dtrace.spi.ProbeFiring;

/**
 * The flags and the firing of one provider from {@link Tracing#newProvider},
 * by probe index (the order of {@link DTraceProvider#getProbes()}): what the
 * provider's probe methods call. Public because the generated provider
 * classes live in their interface's package; there is nothing here for other
 * code, and no way to get an instance.
 *
 * <p>While the provider is in no activation, or no firing service is
 * available, every probe reads disabled. In one activation it reads that
 * activation's flags; in several at once it asks the library, which answers
 * for all of them.
 */
public final class ProbeGate {
    final DTraceProvider description;
    private final Method[] methods;
    private final String implementation;
    private final ProbeFiring firing;  // null: probe calls have nothing to do
    // Read on every probe call: volatile, so that a loop cannot keep an old
    // view past the swap that disposal makes, and so that the memory a view
    // covers stays reachable exactly while it may be read.
    private volatile ProbeFlags flags;
    // The flags of each activation the provider is in; guarded by this.
    private final List<FlagCell> activations = new ArrayList<>();

    ProbeGate(DTraceProvider description, String implementation, ProbeFiring firing) {
        this.description = description;
        this.implementation = implementation;
        this.firing = firing;
        DTraceProbe[] probes = description.getProbes();
        methods = new Method[probes.length];
        for (int index = 0; index < probes.length; index++) {
            methods[index] = probes[index].getMethod();
        }
        flags = ProbeFlags.clear(methods.length);
    }

    /** Whether the probe at this index is enabled. */
    public boolean isEnabled(int probe) {
        return flags.isRaised(probe);
    }

    /** Fires the probe at this index, with its arguments passed as {@link ProbeFiring} describes. */
    public void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5) {
        if (firing != null) {
            firing.fire(methods[probe], v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
        }
    }

    /** Fires the probe at this index with its arguments boxed; for probes of more than six parameters. */
    public void fire(int probe, Object[] arguments) {
        if (firing != null) {
            firing.fire(methods[probe], arguments);
        }
    }

    int indexOf(Method method) {
        for (int index = 0; index < methods.length; index++) {
            if (methods[index].equals(method)) {
                return index;
            }
        }
        return -1;
    }

    Method method(int probe) {
        return methods[probe];
    }

    int probeCount() {
        return methods.length;
    }

    synchronized void attach(FlagCell cell) {
        activations.add(cell);
        settle();
    }

    synchronized void detach(FlagCell cell) {
        activations.remove(cell);
        settle();
    }

    private void settle() {
        switch (activations.size()) {
            case 0:
                flags = ProbeFlags.clear(methods.length);
                break;
            case 1:
                flags = activations.get(0).flags;
                break;
            default:
                flags = ProbeFlags.ofLibrary(methods);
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
