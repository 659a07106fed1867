package norv.tracing.dtrace.spi;

import java.nio.ByteBuffer;
import java.util.Objects;

/**
 * One provider's probe flags as a host exposes them to Java: a read-only
 * direct buffer over 16-bit little-endian words that are non-zero while a
 * probe is enabled (for the USDT host, the semaphores a tracer's kernel
 * raises), and the byte offset of each probe's word, in the order of the
 * provider's probes as activated.
 *
 * <p>The framework reads a word with an opaque load on every probe call and
 * never writes. The memory must stay readable for as long as the buffer is
 * reachable: a host releases it only once the buffer has been collected, for
 * instance with a {@link java.lang.ref.Cleaner} registered on the buffer. At
 * disposal the framework stops reading through the view before it disposes
 * the activation.
 */
public final class SemaphoreView {
    private final ByteBuffer words;
    private final int[] offsets;

    /**
     * @throws IllegalArgumentException when the buffer is not direct and
     *         read-only, or an offset is odd or does not leave a whole word
     *         inside it
     */
    public SemaphoreView(ByteBuffer words, int[] offsets) {
        this.words = Objects.requireNonNull(words, "words");
        this.offsets = Objects.requireNonNull(offsets, "offsets").clone();
        if (!words.isDirect() || !words.isReadOnly()) {
            throw new IllegalArgumentException("the words must be a read-only direct buffer");
        }
        for (int offset : this.offsets) {
            if (offset < 0 || (offset & 1) != 0 || offset > words.capacity() - Short.BYTES) {
                throw new IllegalArgumentException("offset " + offset + " is not a word of a buffer of "
                        + words.capacity() + " bytes");
            }
        }
    }

    /** The read-only direct buffer of the flags' words. */
    public ByteBuffer words() {
        return words;
    }

    /** The byte offset of each probe's word; a copy. */
    public int[] offsets() {
        return offsets.clone();
    }
}
