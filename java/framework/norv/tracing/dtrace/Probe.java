package norv.tracing.dtrace;

/**
 * One probe of one activation, from {@link Activation#probe}: whether it is
 * enabled, asked without reflection and, where the host exposes its flags to
 * Java, without a native call. It reads disabled once its activation is
 * closed; in an activation the host never held, it reads enabled only while
 * a JFR recording enables it.
 *
 * <p>A probe method costs no more than this check while its probe is
 * disabled, so call the probe method directly; ask {@link #isEnabled()} only
 * to skip building arguments that are expensive to compute:
 * <pre>{@code
 * if (cacheMissProbe.isEnabled()) {
 *     probes.cacheMiss(describe(key));
 * }
 * }</pre>
 */
public final class Probe {
    private final Activation activation;
    private final DTraceProbe probe;
    private final WithdrawableGate gate;
    private final int index;

    Probe(Activation activation, DTraceProbe probe, WithdrawableGate gate, int index) {
        this.activation = activation;
        this.probe = probe;
        this.gate = gate;
        this.index = index;
    }

    /** Whether the host, or a running JFR recording, has this probe enabled in its activation now. */
    public boolean isEnabled() {
        return gate.isRaised(index);
    }

    /** The probe as its provider describes it. */
    public DTraceProbe getProbe() {
        return probe;
    }

    /** The activation the probe belongs to. */
    public Activation getActivation() {
        return activation;
    }

    @Override
    public String toString() {
        return "Probe[" + probe + " of " + activation.getModuleName() + "]";
    }
}
