package norv.tracing.dtrace;

import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Whether each probe of one provider is enabled, by index in its probes: read
 * from the host's flags through a read-only view, or asked of the library
 * when the host exposes none. Immutable: a holder swaps one for another.
 *
 * <p>A view is read with an opaque load, so that a loop that calls a probe
 * sees a tracer attach, and the JIT cannot hoist the read out of it.
 */
final class ProbeFlags {
    private static final VarHandle WORD = MethodHandles.byteBufferViewVarHandle(short[].class, ByteOrder.LITTLE_ENDIAN);
    private static final VarHandle RECORDED = MethodHandles.arrayElementVarHandle(byte[].class);
    // Clear flags read real memory as live ones do, so the disabled path is
    // the same code before activation, while active and after close.
    private static final ByteBuffer ZEROS = ByteBuffer.allocateDirect(Short.BYTES).asReadOnlyBuffer();

    private final ByteBuffer words;  // null: ask the library
    private final int[] offsets;
    private final Method[] methods;

    private ProbeFlags(ByteBuffer words, int[] offsets, Method[] methods) {
        this.words = words;
        this.offsets = offsets;
        this.methods = methods;
    }

    /** Every probe disabled. */
    static ProbeFlags clear(int probes) {
        return new ProbeFlags(ZEROS, new int[probes], null);
    }

    /** The host's flags, read through a view. */
    static ProbeFlags ofView(ByteBuffer words, int[] offsets) {
        return new ProbeFlags(words, offsets, null);
    }

    /** The library's answer for each probe's method. */
    static ProbeFlags ofLibrary(Method[] methods) {
        return new ProbeFlags(null, null, methods);
    }

    boolean isRaised(int probe) {
        ByteBuffer view = words;
        if (view != null) {
            return (short) WORD.getOpaque(view, offsets[probe]) != 0;
        }
        return JVM.isEnabled0(methods[probe]);
    }

    /**
     * Whether a JFR recording enables the probe, from the bytes of
     * {@link norv.tracing.dtrace.jfr.ProviderEvents#enabled()}, read with an
     * opaque load as the host's flags are.
     */
    static boolean isRecorded(byte[] enabled, int probe) {
        return (byte) RECORDED.getOpaque(enabled, probe) != 0;
    }

    boolean isView() {
        return words != null && words != ZEROS;
    }
}
