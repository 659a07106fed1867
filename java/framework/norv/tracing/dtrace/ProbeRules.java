package norv.tracing.dtrace;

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
