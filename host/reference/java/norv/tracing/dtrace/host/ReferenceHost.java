package norv.tracing.dtrace.host;

import java.lang.reflect.Method;

/**
 * Java view of the reference host, the module that stands in for the host VM
 * in the demo and the tests: its allocator accounting, its tracing registry and
 * its fault injection.
 *
 * <p>The host must already be loaded into the process's global scope (on Linux
 * by {@code LD_PRELOAD}) so that the tracing library binds to it; this class
 * binds its own natives by loading the same file again, named by the system
 * property {@code vetl.host.library}.
 */
public final class ReferenceHost {
    /** The system property naming the reference host's file. */
    public static final String LIBRARY_PROPERTY = "vetl.host.library";

    static {
        String path = System.getProperty(LIBRARY_PROPERTY);
        if (path == null) {
            throw new ExceptionInInitializerError("system property " + LIBRARY_PROPERTY + " is not set");
        }
        System.load(path);
    }

    private ReferenceHost() {}

    /** Blocks live under site tags that begin with the prefix; null for all. */
    public static native long liveBlocks(String tagPrefix);

    /** Bytes live under site tags that begin with the prefix; null for all. */
    public static native long liveBytes(String tagPrefix);

    /** Successful allocations so far under tags that begin with the prefix. */
    public static native long allocations(String tagPrefix);

    /** Releases of a block so far under tags that begin with the prefix. */
    public static native long releases(String tagPrefix);

    /** The most bytes live at once since the last {@link #resetPeak()}. */
    public static native long peakBytes();

    /** Starts a new peak from the bytes live now. */
    public static native void resetPeak();

    /** Releases of blocks the allocator did not hand out. */
    public static native long badReleases();

    /** Every live block, by site tag, one line a tag. */
    public static native String leakReport();

    /** Makes the allocation after {@code skip} more under the prefix fail, once. */
    public static native void failAllocation(String tagPrefix, long skip);

    /** Disarms every pending allocation failure. */
    public static native void clearFailures();

    /** Sets the byte the host answers to the support query. */
    public static native void setSupported(byte value);

    /** While set, the host refuses every activation with handle 0. */
    public static native void setRefuseActivation(boolean refuse);

    /**
     * Enables or disables the probe of a method in every live activation.
     * Returns how many live probes have that method.
     */
    public static native long setProbeEnabled(Method method, boolean enabled);

    /** Calls of a tracing entry point so far, by its name. */
    public static native long entryPointCalls(String name);

    /** Live activations. */
    public static native long activationCount();

    /** The registry as a text table. */
    public static native String registryTable();

    /** The method identifier of a method, as the host receives it. */
    public static native long methodId(Method method);

    /** What the host holds for a live activation, or null when none. */
    public static Registration registration(long handle) {
        Object[] parts = registration0(handle);
        return parts == null ? null : new Registration(parts);
    }

    private static native Object[] registration0(long handle);
}
