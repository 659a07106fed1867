package norv.tracing.dtrace;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.lang.ref.Reference;
import java.util.List;

/**
 * The flags of one provider of one activation. This class is never loaded as
 * it is: its bytes are defined anew as a hidden class for each activated
 * provider ({@link FlagClasses}), with that provider's reads and firing as
 * class data, so that they are constants of the class and a probe method's
 * {@code isRaised(3)} compiles to the read of one flag.
 *
 * <p>A probe is enabled while the host's flag is raised or the recorder wants
 * it. Firing goes to each that does; what either throws is dropped, since
 * tracing never changes what the program does.
 */
final class ActivatedFlags extends ProbeFlags {
    private static final VarHandle BYTE = MethodHandles.arrayElementVarHandle(byte[].class);

    // Per probe, a ()boolean read of the host's flag; empty without a host part.
    private static final List<MethodHandle> RAISED;
    private static final HostProbes HOST;
    private static final byte[] RECORDING;
    private static final ProbeRecorder RECORDER;
    // What keeps the host's flags mapped while this class may read them.
    private static final Object MEMORY;

    static {
        Object[] data = null;
        try {
            data = MethodHandles.classData(MethodHandles.lookup(), "_", Object[].class);
        } catch (IllegalAccessException notHidden) {
            // loaded as an ordinary class (a tool that loads every class): no flags
        }
        HOST = data != null ? (HostProbes) data[0] : null;
        RAISED = HOST != null ? HOST.raised : List.of();
        RECORDER = data != null ? (ProbeRecorder) data[1] : null;
        RECORDING = RECORDER != null ? RECORDER.enabled() : null;
        MEMORY = HOST != null ? HOST.memory() : null;
    }

    ActivatedFlags() {}

    private static boolean hostRaised(int probe) {
        if (HOST == null) {
            return false;
        }
        try {
            boolean raised = (boolean) RAISED.get(probe).invokeExact();
            Reference.reachabilityFence(MEMORY);
            return raised;
        } catch (Throwable unreadable) {
            return false;
        }
    }

    private static boolean recorded(int probe) {
        return RECORDING != null && (byte) BYTE.getOpaque(RECORDING, probe) != 0;
    }

    @Override
    public boolean isRaised(int probe) {
        return hostRaised(probe) || recorded(probe);
    }

    @Override
    boolean isRaisedAt(int probe) {
        boolean raised = HOST != null && HOST.raisedAt(probe);
        Reference.reachabilityFence(MEMORY);
        return raised || recorded(probe);
    }

    @Override
    public void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5) {
        if (hostRaised(probe)) {
            try {
                HOST.fire(probe, v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
            } catch (Throwable dropped) {
                // never into the program
            }
        }
        if (recorded(probe)) {
            try {
                RECORDER.fire(probe, v0, v1, v2, v3, v4, v5, r0, r1, r2, r3, r4, r5);
            } catch (Throwable dropped) {
                // never into the program
            }
        }
    }

    @Override
    public void fire(int probe, Object[] arguments) {
        if (hostRaised(probe)) {
            try {
                HOST.fire(probe, arguments);
            } catch (Throwable dropped) {
                // never into the program
            }
        }
        if (recorded(probe)) {
            try {
                RECORDER.fire(probe, arguments);
            } catch (Throwable dropped) {
                // never into the program
            }
        }
    }
}
