package norv.tracing.dtrace.reliability;

import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.StabilityLevel;
import java.lang.annotation.Annotation;
import java.lang.reflect.Method;
import java.util.Map;
import norv.tracing.dtrace.Attributes;
import norv.tracing.dtrace.DTraceProbe;
import norv.tracing.dtrace.DTraceProvider;

/** A provider that misbehaves as its plan says, and is otherwise sound. */
final class FaultyProvider extends DTraceProvider {
    private final FaultPlan plan;

    FaultyProvider(String name, DTraceProbe[] probes, Map<Class<? extends Annotation>, Attributes> attributes,
            FaultPlan plan) {
        super(name, withFaultyProbe(probes, plan), attributes);
        this.plan = plan;
    }

    private static DTraceProbe[] withFaultyProbe(DTraceProbe[] probes, FaultPlan plan) {
        DTraceProbe[] planned = probes.clone();
        if (plan.point == FaultPlan.Point.PROBE_FUNCTION_NAME || plan.point == FaultPlan.Point.PROBE_NAME
                || plan.point == FaultPlan.Point.PROBE_METHOD) {
            DTraceProbe sound = planned[plan.probe];
            planned[plan.probe] = new FaultyProbe(sound, plan);
        }
        return planned;
    }

    private static RuntimeException sneaky(Throwable thrown) {
        if (thrown instanceof Error) {
            throw (Error) thrown;
        }
        throw (RuntimeException) thrown;
    }

    private boolean strikes(FaultPlan.Point point) {
        return plan.point == point;
    }

    private boolean strikes(FaultPlan.Point point, Class<?> annotationType) {
        return plan.point == point && Attributes.GROUPS.get(plan.group) == annotationType;
    }

    @Override
    public DTraceProbe[] getProbes() {
        if (strikes(FaultPlan.Point.GET_PROBES)) {
            if (plan.returnsNull) {
                return null;
            }
            throw sneaky(plan.thrown);
        }
        DTraceProbe[] probes = super.getProbes();
        if (strikes(FaultPlan.Point.PROBE_ELEMENT)) {
            probes[plan.probe] = null;
        }
        return probes;
    }

    @Override
    public String getProviderName() {
        if (strikes(FaultPlan.Point.GET_PROVIDER_NAME)) {
            if (plan.returnsNull) {
                return null;
            }
            throw sneaky(plan.thrown);
        }
        return super.getProviderName();
    }

    @Override
    public StabilityLevel getNameStabilityFor(Class<?> annotationType) {
        if (strikes(FaultPlan.Point.NAME_STABILITY, annotationType)) {
            if (plan.returnsNull) {
                return null;
            }
            throw sneaky(plan.thrown);
        }
        return super.getNameStabilityFor(annotationType);
    }

    @Override
    public StabilityLevel getDataStabilityFor(Class<?> annotationType) {
        if (strikes(FaultPlan.Point.DATA_STABILITY, annotationType)) {
            if (plan.returnsNull) {
                return null;
            }
            throw sneaky(plan.thrown);
        }
        return super.getDataStabilityFor(annotationType);
    }

    @Override
    public DependencyClass getDependencyClassFor(Class<?> annotationType) {
        if (strikes(FaultPlan.Point.DEPENDENCY_CLASS, annotationType)) {
            if (plan.returnsNull) {
                return null;
            }
            throw sneaky(plan.thrown);
        }
        return super.getDependencyClassFor(annotationType);
    }

    /** The probe of the plan, when the fault lies in one of its own methods. */
    private static final class FaultyProbe extends DTraceProbe {
        private final FaultPlan plan;

        FaultyProbe(DTraceProbe sound, FaultPlan plan) {
            super(sound.getMethod(), sound.getFunctionName(), sound.getProbeName());
            this.plan = plan;
        }

        @Override
        public String getFunctionName() {
            if (plan.point == FaultPlan.Point.PROBE_FUNCTION_NAME) {
                if (plan.returnsNull) {
                    return null;
                }
                throw sneaky(plan.thrown);
            }
            return super.getFunctionName();
        }

        @Override
        public String getProbeName() {
            if (plan.point == FaultPlan.Point.PROBE_NAME) {
                if (plan.returnsNull) {
                    return null;
                }
                throw sneaky(plan.thrown);
            }
            return super.getProbeName();
        }

        @Override
        public Method getMethod() {
            if (plan.point == FaultPlan.Point.PROBE_METHOD) {
                if (plan.returnsNull) {
                    return null;
                }
                throw sneaky(plan.thrown);
            }
            return super.getMethod();
        }
    }
}
