package norv.tracing.dtrace;

import java.lang.reflect.Method;

/** A probe one of whose methods throws or hands back null. */
public class ScriptedProbe extends DTraceProbe {
    private final String faultyMethod;
    private final ScriptedProvider.Fault fault;

    /** What the faulty method throws, so a test can see that this very one arrives. */
    final IllegalStateException thrown;

    ScriptedProbe(Method method, String functionName, String probeName, String faultyMethod,
            ScriptedProvider.Fault fault) {
        super(method, functionName, probeName);
        this.faultyMethod = faultyMethod;
        this.fault = fault;
        this.thrown = new IllegalStateException("scripted fault of probe " + probeName);
    }

    private <T> T answer(String method, T value) {
        if (!method.equals(faultyMethod)) {
            return value;
        }
        if (fault == ScriptedProvider.Fault.THROW) {
            throw thrown;
        }
        return null;
    }

    @Override
    public String getFunctionName() {
        return answer("getFunctionName", super.getFunctionName());
    }

    @Override
    public String getProbeName() {
        return answer("getProbeName", super.getProbeName());
    }

    @Override
    public Method getMethod() {
        return answer("getMethod", super.getMethod());
    }
}
