package norv.tracing.dtrace;

import java.util.List;

/**
 * The flags of a provider that is in several activations at once: a probe is
 * enabled while any of them has it enabled, and fires into each that does.
 * Rare, so it asks each activation's flags in turn rather than folding them.
 */
final class UnionFlags extends ProbeFlags {
    private final ProbeFlags[] parts;

    UnionFlags(List<ProbeFlags> parts) {
        this.parts = parts.toArray(new ProbeFlags[0]);
    }

    @Override
    public boolean isRaised(int probe) {
        return isRaisedAt(probe);
    }

    @Override
    boolean isRaisedAt(int probe) {
        for (ProbeFlags part : parts) {
            if (part.isRaisedAt(probe)) {
                return true;
            }
        }
        return false;
    }

    @Override
    public void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5) {
        for (ProbeFlags part : parts) {
            part.fire(probe, v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);  // each where raised
        }
    }

    @Override
    public void fire(int probe, Object[] arguments) {
        for (ProbeFlags part : parts) {
            part.fire(probe, arguments);
        }
    }
}
