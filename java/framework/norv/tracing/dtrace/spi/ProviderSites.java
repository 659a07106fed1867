package norv.tracing.dtrace.spi;

import java.nio.ByteBuffer;
import java.util.Objects;

/**
 * One provider of an activation as a host publishes it to tracers: the flags
 * that are raised while its probes are enabled, and the firing of its probe
 * sites. A host that returns one from {@link ProbeFiring#sites} lets the
 * framework check a probe by reading its flag, without a native call, and fire
 * it without looking the site up by its method.
 *
 * <p>The flags are 16-bit little-endian words in a direct buffer, non-zero
 * while the probe is enabled (for the USDT host, the semaphores a tracer's
 * kernel raises). The framework reads them with opaque loads and never writes.
 * Their memory must stay readable while the buffer is reachable: a host that
 * releases it once the buffer is collected registers that release on the
 * buffer it made itself (the one {@code NewDirectByteBuffer} returned), never on
 * a view of it, since every buffer derived from a direct buffer keeps that
 * one, and only that one, reachable.
 *
 * <p>{@code fire} is called only after the framework found the probe's flag
 * raised; it may have dropped since, and a site the host has withdrawn (its
 * activation disposed) must do nothing. Both are called from any thread.
 */
public abstract class ProviderSites {
    private final ByteBuffer flags;
    private final int[] offsets;

    /**
     * @param flags the direct buffer of the flags' words
     * @param offsets the byte offset of each probe's word, in the order of the
     *        provider's probes as activated
     * @throws IllegalArgumentException when the buffer is not direct, or an
     *         offset is odd or does not leave a whole word inside it
     */
    protected ProviderSites(ByteBuffer flags, int[] offsets) {
        this.flags = Objects.requireNonNull(flags, "flags");
        this.offsets = Objects.requireNonNull(offsets, "offsets").clone();
        if (!flags.isDirect()) {
            throw new IllegalArgumentException("the flags must be a direct buffer");
        }
        for (int offset : this.offsets) {
            if (offset < 0 || (offset & 1) != 0 || offset > flags.capacity() - Short.BYTES) {
                throw new IllegalArgumentException("offset " + offset + " is not a word of a buffer of "
                        + flags.capacity() + " bytes");
            }
        }
    }

    /** A read-only view of the flags' words. */
    public final ByteBuffer flags() {
        return flags.asReadOnlyBuffer();
    }

    /** The byte offset of each probe's word; a copy. */
    public final int[] offsets() {
        return offsets.clone();
    }

    /**
     * Fires the probe at this index, of at most six parameters, its arguments
     * one by one as {@link ProbeFiring#fire(java.lang.reflect.Method, long, long, long, long, long, long,
     * Object, Object, Object, Object, Object, Object)} passes them.
     */
    public abstract void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5);

    /** Fires the probe at this index with its arguments boxed. */
    public abstract void fire(int probe, Object[] arguments);
}
