package norv.tracing.dtrace;

import java.util.List;

/**
 * The gate of a provider that is in several activations at once: a probe is
 * enabled while any of them has it enabled, and fires into each that does.
 * Rare, so it asks each activation's gate in turn rather than folding them.
 */
final class UnionGate extends ProbeGate {
    private final ProbeGate[] parts;

    UnionGate(List<ProbeGate> parts) {
        this.parts = parts.toArray(new ProbeGate[0]);
    }

    @Override
    public boolean isRaised(int probe) {
        return isRaisedAt(probe);
    }

    @Override
    boolean isRaisedAt(int probe) {
        for (ProbeGate part : parts) {
            if (part.isRaisedAt(probe)) {
                return true;
            }
        }
        return false;
    }

    @Override
    public void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5) {
        for (ProbeGate part : parts) {
            part.fire(probe, v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);  // each where raised
        }
    }

    @Override
    public void fire(int probe, Object[] arguments) {
        for (ProbeGate part : parts) {
            part.fire(probe, arguments);
        }
    }
}
