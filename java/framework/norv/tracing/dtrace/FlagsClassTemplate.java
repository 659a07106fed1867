package norv.tracing.dtrace;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.lang.ref.Reference;
import java.util.List;

/**
 * The template of a flags class: the gate of one provider of one activation.
 * This class is never loaded as it is: its bytes are defined anew as a hidden
 * class (a VM-anonymous one on JDK 11) for each activated provider
 * ({@link FlagsClassDefiner}), with that
 * provider's host side and recorder as class data, so that they are
 * constants of the class and a probe method's {@code isRaised(3)} compiles to
 * the read of one flag.
 *
 * <p>A probe is enabled while the host's flag is raised or JFR's flag (the
 * recorder's byte) is. Firing goes to each that has it raised; what either
 * throws is dropped, since tracing never changes what the program does.
 */
final class FlagsClassTemplate extends ProbeGate {
    private static final VarHandle JFR_FLAG = MethodHandles.arrayElementVarHandle(byte[].class);

    // Per probe, a ()boolean read of the host's flag; empty without a host side.
    private static final List<MethodHandle> HOST_FLAG_READS;
    private static final HostSide HOST_SIDE;
    // Per probe, JFR's flag: the recorder's byte; null without a recorder.
    private static final byte[] JFR_FLAGS;
    private static final ProbeRecorder RECORDER;
    // Per probe, the recorder's firing, a constant handle; empty without a recorder.
    private static final List<MethodHandle> JFR_FIRINGS;
    // The view that keeps the host's flags mapped while this class may read them.
    private static final Object HOST_VIEW;

    static {
        // None when loaded as it is (a tool that loads every class): no flags.
        Object[] data = FlagsClassDefiner.classData(MethodHandles.lookup());
        HOST_SIDE = data != null ? (HostSide) data[0] : null;
        HOST_FLAG_READS = HOST_SIDE != null ? HOST_SIDE.flagReads : List.of();
        RECORDER = data != null ? (ProbeRecorder) data[1] : null;
        JFR_FLAGS = RECORDER != null ? RECORDER.flags() : null;
        JFR_FIRINGS = RECORDER != null ? RECORDER.firings() : List.of();
        HOST_VIEW = HOST_SIDE != null ? HOST_SIDE.view() : null;
    }

    FlagsClassTemplate() {}

    private static boolean hostFlagRaised(int probe) {
        if (HOST_SIDE == null) {
            return false;
        }
        try {
            boolean raised = (boolean) HOST_FLAG_READS.get(probe).invokeExact();
            Reference.reachabilityFence(HOST_VIEW);
            return raised;
        } catch (Throwable unreadable) {
            return false;
        }
    }

    private static boolean jfrFlagRaised(int probe) {
        return JFR_FLAGS != null && (byte) JFR_FLAG.getOpaque(JFR_FLAGS, probe) != 0;
    }

    @Override
    public boolean isRaised(int probe) {
        return hostFlagRaised(probe) || jfrFlagRaised(probe);
    }

    @Override
    boolean isRaisedAt(int probe) {
        boolean raised = HOST_SIDE != null && HOST_SIDE.isRaisedAt(probe);
        Reference.reachabilityFence(HOST_VIEW);
        return raised || jfrFlagRaised(probe);
    }

    @Override
    public void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5) {
        if (hostFlagRaised(probe)) {
            try {
                HOST_SIDE.fire(probe, v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
            } catch (Throwable dropped) {
                // never into the program
            }
        }
        if (jfrFlagRaised(probe)) {
            try {
                JFR_FIRINGS.get(probe).invokeExact(v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
            } catch (Throwable dropped) {
                // never into the program
            }
        }
    }

    @Override
    public void fire(int probe, Object[] arguments) {
        if (hostFlagRaised(probe)) {
            try {
                HOST_SIDE.fire(probe, arguments);
            } catch (Throwable dropped) {
                // never into the program
            }
        }
        if (jfrFlagRaised(probe)) {
            try {
                RECORDER.fire(probe, arguments);
            } catch (Throwable dropped) {
                // never into the program
            }
        }
    }
}
