package norv.tracing.dtrace;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import norv.tracing.dtrace.spi.ProbeFiring;
import norv.tracing.dtrace.spi.ProviderSites;

/**
 * The host's side of one provider of an activation, as its flags class reads
 * and fires it: the sites the host's firing service publishes, whose flags
 * (the probes' semaphores) are read through the view of their memory it
 * gives, or, where it publishes none, the library's answer and the firing by
 * method. The flags class holds it as a constant, so that its calls are
 * inlined.
 */
abstract class HostSide {
    /** Per probe, a {@code ()boolean} read of its flag. */
    final List<MethodHandle> flagReads;

    private HostSide(List<MethodHandle> flagReads) {
        this.flagReads = List.copyOf(flagReads);
    }

    /** Whether the probe at this index is enabled, for an index that is not a constant. */
    abstract boolean isRaisedAt(int probe);

    abstract void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5);

    abstract void fire(int probe, Object[] arguments);

    /** The view that keeps the flags' memory mapped while the flags class may read it; null for none. */
    abstract Object view();

    /**
     * The host's side of the provider at this index of an activation: its
     * published sites when the firing service gives them, else the library's.
     */
    static HostSide of(ProbeFiring firing, long handle, int provider, DTraceProbe[] probes) {
        Method[] methods = new Method[probes.length];
        for (int index = 0; index < probes.length; index++) {
            methods[index] = probes[index].getMethod();
        }
        ProviderSites sites = null;
        if (firing != null) {
            try {
                sites = firing.sites(handle, provider, methods.clone());
            } catch (RuntimeException | LinkageError unusable) {
                // Sites that cannot be had must not break activation: the library answers instead.
            }
        }
        if (sites != null) {
            int[] offsets = sites.offsets();
            if (offsets.length == probes.length) {
                return new FromView(sites, sites.flags(), offsets);
            }
        }
        return new FromLibrary(firing, methods);
    }

    /** Sites a host published: flags read through the view of their memory, fired through the sites. */
    private static final class FromView extends HostSide {
        private final ProviderSites sites;
        private final ByteBuffer view;
        private final int[] offsets;

        // The flag reads, the index reads and the memory kept are of one view.
        FromView(ProviderSites sites, ByteBuffer view, int[] offsets) {
            super(reads(view, offsets));
            this.sites = sites;
            this.view = view;
            this.offsets = offsets;
        }

        private static List<MethodHandle> reads(ByteBuffer view, int[] offsets) {
            List<MethodHandle> reads = new ArrayList<>(offsets.length);
            for (int offset : offsets) {
                reads.add(FlagReads.ofView(view, offset));
            }
            return reads;
        }

        @Override
        boolean isRaisedAt(int probe) {
            return (short) Flag.READ.getOpaque(view, offsets[probe]) != 0;
        }

        @Override
        void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1, Object r2,
                Object r3, Object r4, Object r5) {
            sites.fire(probe, v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
        }

        @Override
        void fire(int probe, Object[] arguments) {
            sites.fire(probe, arguments);
        }

        @Override
        Object view() {
            return view;
        }
    }

    /**
     * The view handle of a flag, made at the first read by index rather than
     * with the first sites: activation reads flags through FlagReads alone.
     */
    private static final class Flag {
        static final VarHandle READ = MethodHandles.byteBufferViewVarHandle(short[].class, ByteOrder.LITTLE_ENDIAN);
    }

    /** A host that publishes no sites: the library answers, the firing service fires by method. */
    private static final class FromLibrary extends HostSide {
        private final ProbeFiring firing;  // null: nothing to fire
        private final Method[] methods;

        FromLibrary(ProbeFiring firing, Method[] methods) {
            super(reads(methods));
            this.firing = firing;
            this.methods = methods;
        }

        private static List<MethodHandle> reads(Method[] methods) {
            List<MethodHandle> reads = new ArrayList<>(methods.length);
            for (Method method : methods) {
                reads.add(FlagReads.ofLibrary(method));
            }
            return reads;
        }

        @Override
        boolean isRaisedAt(int probe) {
            return JVM.isEnabled0(methods[probe]);
        }

        @Override
        void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1, Object r2,
                Object r3, Object r4, Object r5) {
            if (firing != null) {
                firing.fire(methods[probe], v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
            }
        }

        @Override
        void fire(int probe, Object[] arguments) {
            if (firing != null) {
                firing.fire(methods[probe], arguments);
            }
        }

        @Override
        Object view() {
            return null;
        }
    }
}
