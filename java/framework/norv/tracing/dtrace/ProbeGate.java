package norv.tracing.dtrace;

/**
 * What a provider's probe methods ask whether their probe is enabled, and
 * fire through, by probe index (the order of
 * {@link DTraceProvider#getProbes()}). Public because the generated provider
 * classes live in their interface's package; only the framework makes
 * instances, and there is nothing here for other code.
 *
 * <p>A provider object holds the gate of the activation it is in
 * ({@link ProviderState} swaps it); it is {@link #CLOSED} before its first
 * activation and after the last is closed. An activation's gate is an
 * instance of a flags class of its own ({@link FlagsClassTemplate}), whose
 * constants are the reads of that activation's flags, so that a probe method
 * whose index is a constant reduces, once compiled, to one load and a branch.
 */
public abstract class ProbeGate {
    ProbeGate() {}

    /**
     * Whether the probe at this index is enabled; the index is a constant of
     * the caller's code, so that the check compiles to a read of the flag.
     */
    public abstract boolean isRaised(int probe);

    /** The same answer for an index that is not a constant, as probe handles and proxies ask. */
    abstract boolean isRaisedAt(int probe);

    /**
     * Fires the probe at this index into each backend that has it raised, of
     * at most six parameters: numbers as 64-bit words and references as they
     * are, as {@link norv.tracing.dtrace.spi.ProbeFiring} describes. Never
     * throws.
     */
    public abstract void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5);

    /** The same with its arguments boxed; never throws. */
    public abstract void fire(int probe, Object[] arguments);

    /** Every probe disabled: before the first activation and after close. */
    static final ProbeGate CLOSED = new ProbeGate() {
        @Override
        public boolean isRaised(int probe) {
            return false;
        }

        @Override
        boolean isRaisedAt(int probe) {
            return false;
        }

        @Override
        public void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
                Object r2, Object r3, Object r4, Object r5) {}

        @Override
        public void fire(int probe, Object[] arguments) {}

        @Override
        public String toString() {
            return "no activation";
        }
    };
}
