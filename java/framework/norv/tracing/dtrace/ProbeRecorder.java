package norv.tracing.dtrace;

/**
 * A recorder of probe firings inside the JVM, beside the host: one per
 * provider of an activation. Its flags are one byte per probe, non-zero while
 * the recorder wants the probe, which the flags class reads with opaque loads
 * on every call; the recorder writes them when its own state changes.
 */
abstract class ProbeRecorder {
    /** One byte per probe, in the order of the provider's probes. */
    abstract byte[] flags();

    abstract void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5);

    abstract void fire(int probe, Object[] arguments);

    /** Stops recording this provider; called once, when its activation is withdrawn. */
    abstract void close();
}
