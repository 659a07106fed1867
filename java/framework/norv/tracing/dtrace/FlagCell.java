package norv.tracing.dtrace;

import norv.tracing.dtrace.jfr.ProviderEvents;

/**
 * The flags of one provider in one activation, which its probe handles read
 * and its provider's gate shares: the host's, and JFR's where JFR holds the
 * activation. Disposal swaps the host's for clear ones before the host is
 * told, so that nothing reads the host's view once it may go; JFR's read
 * clear once its events are closed.
 */
final class FlagCell {
    volatile ProbeFlags flags;
    // Whether the flags are the host's: false for an activation the host
    // never held, whose flags stay clear.
    final boolean hosted;
    // The provider's JFR events in this activation; null when JFR does not
    // hold it.
    final ProviderEvents events;
    // JFR's flags, empty when JFR does not hold the activation.
    private final byte[] recorded;

    /** The host's flags alone. */
    FlagCell(ProbeFlags flags) {
        this(flags, true, null);
    }

    FlagCell(ProbeFlags flags, boolean hosted, ProviderEvents events) {
        this.flags = flags;
        this.hosted = hosted;
        this.events = events;
        this.recorded = events != null ? events.enabled() : new byte[0];
    }

    boolean isRaised(int probe) {
        return flags.isRaised(probe) || probe < recorded.length && ProbeFlags.isRecorded(recorded, probe);
    }

    void clear(int probes) {
        flags = ProbeFlags.clear(probes);
    }
}
