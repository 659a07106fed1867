package norv.tracing.dtrace.jfr;

import java.lang.reflect.Method;
import java.lang.reflect.Parameter;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The names JFR is given for a provider's probes and their arguments; the
 * rules are those of the package documentation. JDK 25 refuses, and names
 * {@code jdk.jfr.DynamicEvent<n>} with a warning, an event name any of whose
 * dot-separated parts is not a Java identifier or is a keyword or literal;
 * JDK 17 refuses field names outside the Basic Multilingual Plane. A name
 * made only of what both take is the same on both.
 */
final class EventNames {
    /** What an unusable character becomes, and what a name that would start badly starts with. */
    private static final char REPLACEMENT = '_';

    // The words no Java identifier may be, which JDK 25 refuses as parts of
    // event names and as field names.
    private static final Set<String> RESERVED = Set.of("abstract", "assert", "boolean", "break", "byte", "case",
            "catch", "char", "class", "const", "continue", "default", "do", "double", "else", "enum", "extends",
            "final", "finally", "float", "for", "goto", "if", "implements", "import", "instanceof", "int",
            "interface", "long", "native", "new", "package", "private", "protected", "public", "return", "short",
            "static", "strictfp", "super", "switch", "synchronized", "this", "throw", "throws", "transient", "try",
            "void", "volatile", "while", "true", "false", "null", "_");

    // The fields every event has; JDK 17 fails on an argument field of the
    // same name.
    private static final Set<String> EVENT_FIELDS = Set.of("startTime", "duration", "eventThread", "stackTrace");

    private EventNames() {}

    /**
     * One part of an event name, or a field name: the text with every
     * character that is not a Java identifier part of the Basic Multilingual
     * Plane (or is one the compiler ignores) replaced by {@code _}, a
     * {@code _} before a first character that cannot start an identifier,
     * and a {@code _} after a keyword or literal.
     */
    static String identifier(String text) {
        StringBuilder name = new StringBuilder(text.length() + 1);
        // A loop rather than codePoints(): at activation, no stream classes to load.
        for (int offset = 0; offset < text.length(); ) {
            int point = text.codePointAt(offset);
            name.append(usable(point) ? (char) point : REPLACEMENT);
            offset += Character.charCount(point);
        }
        if (name.length() == 0 || !Character.isJavaIdentifierStart(name.charAt(0))) {
            name.insert(0, REPLACEMENT);
        }
        if (RESERVED.contains(name.toString())) {
            name.append(REPLACEMENT);
        }
        return name.toString();
    }

    private static boolean usable(int point) {
        return Character.isBmpCodePoint(point) && Character.isJavaIdentifierPart(point)
                && !Character.isIdentifierIgnorable(point);
    }

    /**
     * The event names of a provider's probes, in the order given:
     * {@code <provider>.<probe>}; the probes that share such a name and have a
     * function are {@code <provider>.<function>.<probe>}; a name still shared
     * is kept by the first probe and taken with {@code _2}, {@code _3} ...
     * by the others.
     */
    static String[] eventNames(String provider, String[] functions, String[] probes) {
        String prefix = identifier(provider) + ".";
        String[] names = new String[probes.length];
        Map<String, Integer> sharing = new HashMap<>();
        for (int index = 0; index < probes.length; index++) {
            names[index] = prefix + identifier(probes[index]);
            Integer shared = sharing.get(names[index]);
            sharing.put(names[index], shared == null ? 1 : shared + 1);
        }
        for (int index = 0; index < probes.length; index++) {
            if (sharing.get(names[index]) > 1 && !functions[index].isEmpty()) {
                names[index] = prefix + identifier(functions[index]) + "." + identifier(probes[index]);
            }
        }
        return numbered(names);
    }

    /**
     * The field names of a probe method's arguments, in parameter order: the
     * parameter's name where the class file has it, {@code arg<index>}
     * otherwise; a name JFR would not take is made usable as
     * {@link #identifier} does, one of the fields every event has gets a
     * {@code _} after it, and a name still shared is numbered as event names
     * are.
     */
    static String[] fieldNames(Method method) {
        Parameter[] parameters = method.getParameters();
        String[] names = new String[parameters.length];
        for (int index = 0; index < parameters.length; index++) {
            String name = parameters[index].isNamePresent() ? identifier(parameters[index].getName()) : "arg" + index;
            names[index] = EVENT_FIELDS.contains(name) ? name + REPLACEMENT : name;
        }
        return numbered(names);
    }

    // Every name after the first of those equal gets the lowest suffix _<n>,
    // n from 2, that no other name has. Names are only ever added to those
    // taken, so a suffix once found taken stays taken: each name's search
    // goes on from where its last one stopped, and every name taken is
    // passed over at most once (it is <name>_<n> of one name alone), which
    // keeps the whole in time proportional to the names.
    private static String[] numbered(String[] names) {
        Set<String> taken = new HashSet<>(List.of(names));
        Set<String> kept = new HashSet<>();
        Map<String, Integer> nextSuffix = new HashMap<>();
        String[] result = new String[names.length];
        for (int index = 0; index < names.length; index++) {
            String name = names[index];
            if (kept.add(name)) {
                result[index] = name;
                continue;
            }
            int suffix = nextSuffix.getOrDefault(name, 2);
            while (taken.contains(name + REPLACEMENT + suffix)) {
                suffix++;
            }
            nextSuffix.put(name, suffix + 1);
            String numbered = name + REPLACEMENT + suffix;
            taken.add(numbered);
            kept.add(numbered);
            result[index] = numbered;
        }
        return result;
    }
}
