package norv.tracing.dtrace.reliability;

import java.util.Random;
import norv.tracing.dtrace.Attributes;

/**
 * Where a provider misbehaves while the library reads it, and how: by throwing
 * a throwable of its own, or by returning null where the reader must get an
 * object (or may get a null name).
 */
final class FaultPlan {
    enum Point {
        GET_PROBES("getProbes"),
        GET_PROVIDER_NAME("getProviderName"),
        NAME_STABILITY("getNameStabilityFor"),
        DATA_STABILITY("getDataStabilityFor"),
        DEPENDENCY_CLASS("getDependencyClassFor"),
        PROBE_ELEMENT("probe element"),
        PROBE_FUNCTION_NAME("getFunctionName"),
        PROBE_NAME("getProbeName"),
        PROBE_METHOD("getMethod");

        final String label;

        Point(String label) {
            this.label = label;
        }

        boolean onProbe() {
            return this == PROBE_ELEMENT || this == PROBE_FUNCTION_NAME || this == PROBE_NAME || this == PROBE_METHOD;
        }

        boolean onAttributes() {
            return this == NAME_STABILITY || this == DATA_STABILITY || this == DEPENDENCY_CLASS;
        }
    }

    /** What a provider method throws when the plan says so. */
    static final class InjectedException extends RuntimeException {
        private static final long serialVersionUID = 1L;

        InjectedException(String message) {
            super(message);
        }
    }

    /** An error rather than an exception: the reader must treat it alike. */
    static final class InjectedError extends Error {
        private static final long serialVersionUID = 1L;

        InjectedError(String message) {
            super(message);
        }
    }

    final Point point;
    final boolean returnsNull;
    final int group;  // index into Attributes.GROUPS, for the attribute points
    final int probe;  // probe index, for the probe points
    final Throwable thrown;  // null when the plan returns null

    private FaultPlan(Point point, boolean returnsNull, int group, int probe, Throwable thrown) {
        this.point = point;
        this.returnsNull = returnsNull;
        this.group = group;
        this.probe = probe;
        this.thrown = thrown;
    }

    /** A random plan for a provider with the given number of probes. */
    static FaultPlan random(Random random, int probes, String tag) {
        Point[] points = Point.values();
        Point point;
        do {
            point = points[random.nextInt(points.length)];
        } while (point.onProbe() && probes == 0);
        boolean returnsNull = point == Point.PROBE_ELEMENT || random.nextInt(3) == 0;
        Throwable thrown = null;
        if (!returnsNull) {
            String message = "injected at " + point.label + " (" + tag + ")";
            thrown = random.nextInt(4) == 0 ? new InjectedError(message) : new InjectedException(message);
        }
        return new FaultPlan(point, returnsNull, random.nextInt(Attributes.GROUPS.size()),
                probes == 0 ? 0 : random.nextInt(probes), thrown);
    }

    /** Whether the read still succeeds: a null name is a name the host copies as absent. */
    boolean activationSucceeds() {
        return returnsNull && (point == Point.GET_PROVIDER_NAME || point == Point.PROBE_FUNCTION_NAME
                || point == Point.PROBE_NAME);
    }

    /** The message of the NullPointerException the library raises, or null when it raises none. */
    String nullPointerMessage(int provider) {
        if (!returnsNull) {
            return null;
        }
        String where = "providers[" + provider + "]";
        switch (point) {
            case GET_PROBES:
                return where + ".getProbes() returned null";
            case PROBE_ELEMENT:
                return where + ".getProbes()[" + probe + "] is null";
            case PROBE_METHOD:
                return where + ".getProbes()[" + probe + "].getMethod() returned null";
            case NAME_STABILITY:
            case DATA_STABILITY:
            case DEPENDENCY_CLASS:
                return where + "." + point.label + "(" + Attributes.GROUPS.get(group).getSimpleName()
                        + ") returned null";
            default:
                return null;
        }
    }

    /** What the plan does, without the indexes: the key under which runs count it. */
    String kind() {
        return point.label + (returnsNull ? " returns null" : " throws");
    }

    @Override
    public String toString() {
        String target = point.onProbe() ? " of probe " + probe
                : point.onAttributes() ? " for " + Attributes.GROUPS.get(group).getSimpleName() : "";
        return point.label + target + (returnsNull ? " returns null" : " throws " + thrown.getClass().getSimpleName());
    }
}
