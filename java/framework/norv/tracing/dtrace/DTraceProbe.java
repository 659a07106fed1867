package norv.tracing.dtrace;

import java.lang.reflect.Method;
import java.util.Objects;

/**
 * One probe of a provider, tied to the Java method whose calls it traces. The
 * native reader calls {@link #getFunctionName()}, {@link #getProbeName()} and
 * {@link #getMethod()} when the provider is activated; a subclass that
 * returns null from one of them is refused by {@link Tracing#activate} first.
 */
public class DTraceProbe {
    private final Method method;
    private final String functionName;
    private final String probeName;

    public DTraceProbe(Method method, String functionName, String probeName) {
        this.method = Objects.requireNonNull(method, "method");
        this.functionName = Objects.requireNonNull(functionName, "functionName");
        this.probeName = Objects.requireNonNull(probeName, "probeName");
    }

    /** The function part of the probe's description. */
    public String getFunctionName() {
        return functionName;
    }

    /** The probe's own name. */
    public String getProbeName() {
        return probeName;
    }

    /** The method whose calls the probe traces. */
    public Method getMethod() {
        return method;
    }

    @Override
    public String toString() {
        return functionName + ":" + probeName;
    }
}
