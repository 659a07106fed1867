package norv.tracing.dtrace;

import java.lang.invoke.MethodType;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

/**
 * What a provider must be for a tracer to address its probes, checked on
 * every machine, whether it traces or not, so that a program that starts
 * without tracing also starts with it. These are the USDT host's rules
 * (host/usdt/core/probe_names.cpp and the refusals of its registry), with the
 * same messages; a test holds the two to one table of cases.
 */
final class ProbeRules {
    private ProbeRules() {}

    /** Why the provider cannot be published, naming it and the probe; null when it can. */
    static String refusal(DTraceProvider provider) {
        String name = provider.getProviderName();
        String providerProblem = nameProblem(name);
        DTraceProbe[] probes = provider.getProbes();
        if (providerProblem != null && probes.length == 0) {
            return name + ": the provider name " + providerProblem;
        }
        for (DTraceProbe probe : probes) {
            String site = name + ":" + probe.getProbeName();
            if (providerProblem != null) {
                return site + ": the provider name " + providerProblem;
            }
            String probeProblem = nameProblem(probe.getProbeName());
            if (probeProblem != null) {
                return site + ": the probe name " + probeProblem;
            }
            int arguments = probe.getMethod().getParameterCount();
            if (arguments > Tracing.MAX_ARGUMENTS) {
                return site + " has " + arguments + " arguments; at most " + Tracing.MAX_ARGUMENTS;
            }
        }
        return null;
    }

    /**
     * For each parameter declared as a primitive's wrapper, an array or
     * varargs, which every tracer gets as text (String.valueOf) though it
     * looks like a number or numbers: what tracers get, and what to declare
     * instead. Allowed, as a program may mean it; said, as
     * {@code (int64)arg0} then prints a string's address and an array
     * arrives as {@code [J@47f6473}.
     */
    static List<String> argumentTraps(DTraceProvider provider) {
        List<String> traps = new ArrayList<>();
        for (DTraceProbe probe : provider.getProbes()) {
            Method method = probe.getMethod();
            Class<?>[] parameters = method.getParameterTypes();
            for (int index = 0; index < parameters.length; index++) {
                String trap = argumentTrap(parameters[index], index,
                        method.isVarArgs() && index == parameters.length - 1);
                if (trap != null) {
                    traps.add(provider.getProviderName() + ":" + probe.getProbeName() + ": argument "
                            + (index + 1) + " of " + method.getDeclaringClass().getName() + "." + method.getName()
                            + " " + trap);
                }
            }
        }
        return traps;
    }

    // The trap of the argument at index (bpftrace's arg<index>), or null.
    private static String argumentTrap(Class<?> type, int index, boolean varargs) {
        if (type.isArray()) {
            String declared = varargs ? type.getComponentType().getName() + "... (varargs)" : type.getTypeName();
            return "is " + declared + ", which tracers and JFR events get as text, the array's type and "
                    + "identity hash such as [J@47f6473, never its elements; declare the elements as arguments "
                    + "of their own (or pass Arrays.toString of them as a String)";
        }
        Class<?> primitive = MethodType.methodType(type).unwrap().returnType();
        if (primitive != type && primitive != void.class) {
            return "is " + type.getName() + ", which tracers and JFR events get as text (\"42\", a string: "
                    + "bpftrace's (int64)arg" + index + " prints its address, not the number); declare "
                    + primitive.getName() + " to give them the value";
        }
        return null;
    }

    /** Why a provider or probe name cannot be addressed by a tracer, or null when it can. */
    static String nameProblem(String name) {
        if (name.isEmpty()) {
            return "is empty";
        }
        for (int index = 0; index < name.length(); ) {
            int point = name.codePointAt(index);
            index += Character.charCount(point);
            if (Character.isSurrogate((char) point) && point < Character.MIN_SUPPLEMENTARY_CODE_POINT) {
                return "is not valid Unicode";
            }
            if (point == ':') {
                return "contains ':'";
            }
            if (point == '"' || point == '\'' || point == '`') {
                return "contains a quote";
            }
            if (point == '*' || point == '?' || point == '\\') {
                return "contains a wildcard or a backslash";
            }
            if (isWhitespace(point)) {
                return "contains whitespace";
            }
            if (point < 0x20 || (point >= 0x7f && point <= 0x9f)) {
                return "contains a control character";
            }
        }
        return null;
    }

    // Unicode's White_Space, and the byte order mark: what a tracer's parser
    // or a shell would split a name at.
    private static boolean isWhitespace(int point) {
        return point == ' ' || (point >= '\t' && point <= '\r') || point == 0x85 || point == 0xa0 || point == 0x1680
                || (point >= 0x2000 && point <= 0x200a) || point == 0x2028 || point == 0x2029 || point == 0x202f
                || point == 0x205f || point == 0x3000 || point == 0xfeff;
    }
}
