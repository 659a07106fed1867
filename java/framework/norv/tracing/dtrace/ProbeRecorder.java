package norv.tracing.dtrace;

import java.lang.invoke.MethodHandle;
import java.util.List;

/**
 * A recorder of probe firings inside the JVM, beside the host: one per
 * provider of an activation. Its flags are one byte per probe, non-zero while
 * the recorder wants the probe, which the flags class reads with opaque loads
 * on every call; the recorder writes them when its own state changes.
 */
abstract class ProbeRecorder {
    /** One byte per probe, in the order of the provider's probes. */
    abstract byte[] flags();

    /**
     * Per probe, what fires it with at most six arguments, as
     * {@code (long v0, ... long v5, Object r0, ... Object r5)void}
     * ({@link norv.tracing.dtrace.spi.ProbeFiring}'s words and references):
     * handles that stay the same while what they call changes, which the
     * flags class keeps as constants, so that the JIT compiles the
     * recorder's firing into the probe call. They may throw.
     */
    abstract List<MethodHandle> firings();

    abstract void fire(int probe, Object[] arguments);

    /** Stops recording this provider; called once, when its activation is withdrawn. */
    abstract void close();
}
