package norv.tracing.dtrace.usdt;

import java.lang.ref.Cleaner;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;

/**
 * What the generated providers need of the USDT host beyond
 * {@link UsdtFiring}: the flags of each provider (its semaphores), so that
 * checking a probe is a memory read, and firing a probe whose arguments are
 * all numbers without allocating.
 *
 * <p>The flags are a direct buffer over the semaphores in the provider's
 * loaded object. The host keeps the object mapped while the buffer is open,
 * even after the activation is disposed (its probes are withdrawn from
 * tracers and firing at once all the same), and this class closes it once the
 * buffer the host made is unreachable. That buffer, and no view of it, is what
 * the release is registered on: every buffer derived from it (a slice, a
 * duplicate, a read-only or short view) keeps it reachable, so no derived
 * buffer can outlive the mapping. A disposed activation's object is unloaded
 * when the buffer is collected rather than at disposal (its file stays in the
 * object directory for later activations); host/usdt/README.md says how many
 * such objects the host keeps before it opens no new flags.
 */
final class UsdtFastPath {
    private UsdtFastPath() {}

    /** The cleaner's thread starts with the first flags. */
    private static final class Flags {
        static final Cleaner CLEANER = Cleaner.create();
    }

    /** Closes one provider's flags; it holds the host's token alone, never the buffer. */
    private static final class Release implements Runnable {
        private final long token;

        Release(long token) {
            this.token = token;
        }

        @Override
        public void run() {
            close0(token);
        }
    }

    /** One provider's flags as the host opened them, and the token that fires its sites. */
    static final class Opened {
        final ByteBuffer flags;
        final long token;

        Opened(ByteBuffer flags, long token) {
            this.flags = flags;
            this.token = token;
        }
    }

    /**
     * The flags of one provider of a live activation, each probe's byte
     * offset filled into {@code offsets}; null when it has none. The token
     * stays valid while the buffer is reachable.
     */
    static Opened flags(long handle, int provider, int[] offsets) {
        long[] token = new long[1];
        ByteBuffer mapped = open0(handle, provider, offsets, token);
        if (mapped == null) {
            return null;
        }
        Flags.CLEANER.register(mapped, new Release(token[0]));
        return new Opened(mapped, token[0]);
    }

    /**
     * Opens the flags: fills each site's byte offset from the first semaphore
     * and the token that closes them, and returns the buffer; null when the
     * activation is not live, the provider has no object or the offsets do
     * not match its sites.
     */
    static native ByteBuffer open0(long handle, int provider, int[] offsets, long[] token);

    /** Closes flags; the object is unloaded once disposed and without open flags. */
    static native void close0(long token);

    /**
     * Fires the site at this index of the provider whose flags the token
     * opened, when its semaphore is raised and its activation not disposed:
     * argument i the address of {@code ri}'s text when {@code ri} is not null,
     * else {@code vi}. Without the host's lock, and without looking the site
     * up: the cost of a firing stays flat as threads are added.
     */
    static native boolean fireSite0(long token, int probe, long v0, long v1, long v2, long v3, long v4, long v5,
            String r0, String r1, String r2, String r3, String r4, String r5);

    /** The same for a probe of more than six arguments: {@code values[i]} or the text of {@code texts[i]}. */
    static native boolean fireSiteArray0(long token, int probe, long[] values, String[] texts);

    /**
     * Fires every raised site of the probe: argument i is the address of
     * {@code ri}'s text (as {@link UsdtFiring} describes) when {@code ri} is
     * not null, else {@code vi}.
     */
    static native boolean fire0(Method probe, long v0, long v1, long v2, long v3, long v4, long v5, String r0,
            String r1, String r2, String r3, String r4, String r5);
}
