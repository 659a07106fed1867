package norv.tracing.dtrace;

/**
 * Whether each probe of one provider is enabled, and its firing: what a
 * provider's probe methods call, by probe index (the order of
 * {@link DTraceProvider#getProbes()}). Public because the generated provider
 * classes live in their interface's package; only the framework makes
 * instances, and there is nothing here for other code.
 *
 * <p>A provider reads the flags of the activation it is in; none read
 * disabled before its first activation and after it is closed. The flags of
 * an activation are an instance of a class of their own, whose constants are
 * the memory of that activation's flags, so that a probe method whose index
 * is a constant reduces, once compiled, to one load and a branch.
 */
public abstract class ProbeFlags {
    ProbeFlags() {}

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
    static final ProbeFlags CLEAR = new ProbeFlags() {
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
