package norv.tracing.dtrace;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import norv.tracing.dtrace.jfr.ProviderEvents;
import norv.tracing.dtrace.spi.ProbeFiring;

/**
 * The flags and the firing of one provider from {@link Tracing#newProvider},
 * by probe index (the order of {@link DTraceProvider#getProbes()}): what the
 * provider's probe methods call. Public because the generated provider
 * classes live in their interface's package; there is nothing here for other
 * code, and no way to get an instance.
 *
 * <p>While the provider is in no activation every probe reads disabled. The
 * host's flags count only where a firing service is available: in one
 * activation the probe reads that activation's flags, in several at once it
 * asks the library, which answers for all of them. JFR's flags count in
 * every activation that JFR holds, and an enabled probe records an event in
 * each of those whose recording enables it, then fires on the host when the
 * host's flag is raised.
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
    // The JFR events of the activations JFR holds; swapped with flags.
    private volatile ProviderEvents[] recorders = NO_RECORDERS;
    // Read on every probe call after flags: the JFR flags of the one
    // activation JFR holds, else NO_RECORDERS_FLAGS or SEVERAL_RECORDERS,
    // both empty, so that one length test passes only for the first.
    private volatile byte[] recorded = NO_RECORDERS_FLAGS;
    private static final ProviderEvents[] NO_RECORDERS = {};
    private static final byte[] NO_RECORDERS_FLAGS = {};
    private static final byte[] SEVERAL_RECORDERS = {};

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
        if (flags.isRaised(probe)) {
            return true;
        }
        byte[] jfr = recorded;
        if (probe < jfr.length) {
            return ProbeFlags.isRecorded(jfr, probe);
        }
        return jfr == SEVERAL_RECORDERS && isRecordedInAny(probe);
    }

    private boolean isRecordedInAny(int probe) {
        for (ProviderEvents events : recorders) {
            if (ProbeFlags.isRecorded(events.enabled(), probe)) {
                return true;
            }
        }
        return false;
    }

    /** Fires the probe at this index, with its arguments passed as {@link ProbeFiring} describes. */
    public void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5) {
        ProviderEvents[] recording = recorders;
        for (ProviderEvents events : recording) {
            events.fire(probe, v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
        }
        if (firesOnHost(probe, recording)) {
            firing.fire(methods[probe], v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
        }
    }

    /** Fires the probe at this index with its arguments boxed; for probes of more than six parameters. */
    public void fire(int probe, Object[] arguments) {
        ProviderEvents[] recording = recorders;
        for (ProviderEvents events : recording) {
            events.fire(probe, arguments);
        }
        if (firesOnHost(probe, recording)) {
            firing.fire(methods[probe], arguments);
        }
    }

    // Where JFR may have been what enabled the probe, the host's flag is
    // read again, so that a probe recorded by JFR alone costs the host nothing.
    private boolean firesOnHost(int probe, ProviderEvents[] recording) {
        return firing != null && (recording.length == 0 || flags.isRaised(probe));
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
        List<FlagCell> hosted = new ArrayList<>();
        List<ProviderEvents> recording = new ArrayList<>();
        for (FlagCell cell : activations) {
            if (cell.hosted) {
                hosted.add(cell);
            }
            if (cell.events != null) {
                recording.add(cell.events);
            }
        }
        // Without a firing service a probe call has nothing to do on the host.
        switch (firing == null ? 0 : hosted.size()) {
            case 0:
                flags = ProbeFlags.clear(methods.length);
                break;
            case 1:
                flags = hosted.get(0).flags;
                break;
            default:
                flags = ProbeFlags.ofLibrary(methods);
        }
        recorders = recording.toArray(NO_RECORDERS);
        recorded = recording.isEmpty() ? NO_RECORDERS_FLAGS
                : recording.size() == 1 ? recording.get(0).enabled() : SEVERAL_RECORDERS;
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
