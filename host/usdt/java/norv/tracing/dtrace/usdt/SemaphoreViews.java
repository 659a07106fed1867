package norv.tracing.dtrace.usdt;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.ref.Reference;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import norv.tracing.dtrace.spi.ArgumentText;
import norv.tracing.dtrace.spi.LoaderFreeActions;
import norv.tracing.dtrace.spi.PrimitiveKind;
import norv.tracing.dtrace.spi.ProviderSites;

/**
 * Views of a provider's semaphores, which the generated providers read as
 * the provider's flags, so that checking a probe is a memory read, and
 * firing a site through its view by the site's index, without the host's
 * lock.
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
final class SemaphoreViews {
    private SemaphoreViews() {}

    /**
     * Closes flags by their token: a method of a class the host defines in
     * the boot loader, so that the cleaner's action holds no class of this
     * copy. An application that never closes its activation keeps the flags
     * in its statics; an action of this copy would keep its loader, and the
     * flags, for ever. Made once the natives are bound, at the first flags.
     */
    private static final class Closer {
        static final MethodHandle CLOSE;

        static {
            try {
                CLOSE = MethodHandles.publicLookup().findStatic(closerClass0(), "close",
                        MethodType.methodType(void.class, long.class));
            } catch (ReflectiveOperationException impossible) {
                throw new ExceptionInInitializerError(impossible);
            }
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
     * The sites of one provider of a live activation, its flags its
     * semaphores; null when it has none.
     */
    static ProviderSites sites(long handle, int provider, Method[] probes) {
        int[] offsets = new int[probes.length];
        Opened opened = flags(handle, provider, offsets);
        return opened != null ? new Sites(opened, offsets, probes) : null;
    }

    /**
     * One provider's sites: its semaphores, and firing by the site's index
     * through the token that opened them, kept valid by the flags' buffer,
     * which the sites hold on every call.
     */
    private static final class Sites extends ProviderSites {
        private final ByteBuffer flags;
        private final long token;
        private final PrimitiveKind[][] kinds;  // of each probe's parameters

        Sites(Opened opened, int[] offsets, Method[] probes) {
            super(opened.flags, offsets);
            this.flags = opened.flags;
            this.token = opened.token;
            kinds = new PrimitiveKind[probes.length][];
            for (int probe = 0; probe < probes.length; probe++) {
                kinds[probe] = UsdtFiring.kindsOf(probes[probe]);
            }
        }

        @Override
        public void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
                Object r2, Object r3, Object r4, Object r5) {
            String t0 = ArgumentText.of(r0);
            String t1 = ArgumentText.of(r1);
            String t2 = ArgumentText.of(r2);
            String t3 = ArgumentText.of(r3);
            String t4 = ArgumentText.of(r4);
            String t5 = ArgumentText.of(r5);
            fireSite0(token, probe, UsdtFiring.numberOrLength(v0, t0), UsdtFiring.numberOrLength(v1, t1),
                    UsdtFiring.numberOrLength(v2, t2), UsdtFiring.numberOrLength(v3, t3),
                    UsdtFiring.numberOrLength(v4, t4), UsdtFiring.numberOrLength(v5, t5), t0, t1, t2, t3, t4, t5);
            Reference.reachabilityFence(flags);
        }

        @Override
        public void fire(int probe, Object[] arguments) {
            long[] values = new long[UsdtFiring.argumentCount(kinds[probe].length, arguments)];
            String[] texts = UsdtFiring.convert(kinds[probe], arguments, values);
            fireSiteArray0(token, probe, values, texts);
            Reference.reachabilityFence(flags);
        }
    }

    /**
     * The flags of one provider of a live activation, each probe's byte
     * offset filled into {@code offsets}; null when it has none. The token
     * stays valid while the buffer is reachable.
     */
    private static Opened flags(long handle, int provider, int[] offsets) {
        long[] token = new long[1];
        ByteBuffer mapped = open0(handle, provider, offsets, token);
        if (mapped == null) {
            return null;
        }
        LoaderFreeActions.cleaner().register(mapped,
                LoaderFreeActions.calling(MethodHandles.insertArguments(Closer.CLOSE, 0, token[0])));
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
     * The class, defined once by the host in the boot loader, whose
     * {@code public static void close(long token)} is {@link #close0}.
     */
    static native Class<?> closerClass0();

    /**
     * Fires the site at this index of the provider whose flags the token
     * opened, when its semaphore is raised and its activation not disposed:
     * argument i the address of {@code ri}'s text when {@code ri} is not null
     * ({@code vi} its length, {@link UsdtFiring#numberOrLength}), else
     * {@code vi}. Without the host's lock, and without looking the site
     * up: the cost of a firing stays flat as threads are added.
     */
    static native boolean fireSite0(long token, int probe, long v0, long v1, long v2, long v3, long v4, long v5,
            String r0, String r1, String r2, String r3, String r4, String r5);

    /** The same for a probe of more than six arguments: {@code values[i]} or the text of {@code texts[i]}. */
    static native boolean fireSiteArray0(long token, int probe, long[] values, String[] texts);
}
