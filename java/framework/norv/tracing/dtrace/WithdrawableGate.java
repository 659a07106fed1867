package norv.tracing.dtrace;

/**
 * The gate of one provider in one activation, as its probe handles read it:
 * the activation's own until it is withdrawn, {@link ProbeGate#CLOSED}
 * after. Withdrawal swaps it for the closed one before the host is told, so
 * that nothing new reads the host's flags once they may go, and closes the
 * recorder.
 */
final class WithdrawableGate {
    private final ProbeRecorder recorder;  // null: none
    // The gate the activation made, what the provider object is given;
    // closed once withdrawn, so that a closed activation holds no host memory.
    private volatile ProbeGate gate;

    WithdrawableGate(ProbeGate activated, ProbeRecorder recorder) {
        this.recorder = recorder;
        this.gate = activated;
    }

    /** The activation's own gate while it is active. */
    ProbeGate gate() {
        return gate;
    }

    boolean isRaised(int probe) {
        return gate.isRaisedAt(probe);
    }

    /** Once the activation is withdrawn; idempotent. */
    void withdraw() {
        gate = ProbeGate.CLOSED;
        if (recorder != null) {
            recorder.close();
        }
    }
}
