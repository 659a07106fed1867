package norv.tracing.dtrace;

/**
 * The flags of one provider in one activation, as its probe handles read
 * them: the activation's own until it is withdrawn, clear after. Disposal
 * swaps them for clear ones before the host is told, so that nothing new
 * reads the host's flags once they may go, and closes the recorder.
 */
final class ProviderFlags {
    private final ProbeRecorder recorder;  // null: none
    // The flags the activation made, what the provider object is given; clear
    // once withdrawn, so that a closed activation holds no host memory.
    private volatile ProbeFlags current;

    ProviderFlags(ProbeFlags activated, ProbeRecorder recorder) {
        this.recorder = recorder;
        this.current = activated;
    }

    /** The activation's own flags while it is active. */
    ProbeFlags activated() {
        return current;
    }

    boolean isRaised(int probe) {
        return current.isRaisedAt(probe);
    }

    /** Once the activation is withdrawn; idempotent. */
    void clear() {
        current = ProbeFlags.CLEAR;
        if (recorder != null) {
            recorder.close();
        }
    }
}
