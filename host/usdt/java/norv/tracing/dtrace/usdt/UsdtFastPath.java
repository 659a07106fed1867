package norv.tracing.dtrace.usdt;

import java.lang.ref.Cleaner;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import norv.tracing.dtrace.spi.SemaphoreView;

/**
 * What the generated providers need of the USDT host beyond
 * {@link UsdtFiring}: a view of each provider's semaphores, so that checking
 * a probe is a memory read, and firing a probe whose arguments are all
 * numbers without allocating.
 *
 * <p>A view is a direct buffer over the semaphores in the provider's loaded
 * object, made read-only before anything else sees it. The host keeps the
 * object mapped while the view is open, even after the activation is
 * disposed (its probes are withdrawn from tracers and firing at once all the
 * same), and this class closes the view once the buffer is unreachable: a
 * thread that loaded the buffer before the disposal may still be reading it.
 * So a disposed activation's object is unloaded when the view is collected
 * rather than at disposal (its file stays in the object directory for later
 * activations). While 64 objects of no activation are kept that way the host
 * opens no new view, and the framework asks the library instead.
 */
final class UsdtFastPath {
    private UsdtFastPath() {}

    /** The cleaner's thread starts with the first view. */
    private static final class Views {
        static final Cleaner CLEANER = Cleaner.create();
    }

    /** Closes one view; it holds the host's token alone, never the buffer. */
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

    /** A view of the semaphores of one provider of a live activation; null when it has none. */
    static SemaphoreView view(long handle, int provider, int probes) {
        int[] offsets = new int[probes];
        long[] token = new long[1];
        ByteBuffer mapped = open0(handle, provider, offsets, token);
        if (mapped == null) {
            return null;
        }
        // The read-only buffer refers to the one the host made, so while it
        // is reachable the host's is too, and the memory stays mapped.
        ByteBuffer words = mapped.asReadOnlyBuffer();
        Views.CLEANER.register(words, new Release(token[0]));
        return new SemaphoreView(words, offsets);
    }

    /**
     * Opens a view: fills each site's byte offset from the first semaphore
     * and the token that closes it, and returns the buffer; null when the
     * activation is not live, the provider has no object or the offsets do
     * not match its sites.
     */
    static native ByteBuffer open0(long handle, int provider, int[] offsets, long[] token);

    /** Closes a view; the object is unloaded once disposed and without views. */
    static native void close0(long token);

    /** Fires every raised site of the probe with six register arguments. */
    static native boolean fire0(Method probe, long a0, long a1, long a2, long a3, long a4, long a5);
}
