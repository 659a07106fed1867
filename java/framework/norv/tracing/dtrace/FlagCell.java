package norv.tracing.dtrace;

/**
 * The flags of one provider in one activation, which its probe handles read
 * and its provider's gate shares. Disposal swaps them for clear ones before
 * the host is told, so that nothing reads the host's view once it may go.
 */
final class FlagCell {
    volatile ProbeFlags flags;

    FlagCell(ProbeFlags flags) {
        this.flags = flags;
    }

    boolean isRaised(int probe) {
        return flags.isRaised(probe);
    }

    void clear(int probes) {
        flags = ProbeFlags.clear(probes);
    }
}
