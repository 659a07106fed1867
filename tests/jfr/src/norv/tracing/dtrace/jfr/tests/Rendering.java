package norv.tracing.dtrace.jfr.tests;

import java.util.List;
import java.util.Map;

/**
 * One text for an event, the same whether made from the arguments a program
 * passed or from what a recording holds: the event name, then each field as
 * {@code name=type:value}, the type from the value's class, so that a number
 * recorded with another type than its parameter's shows.
 */
final class Rendering {
    private static final Map<Class<?>, String> TYPES = Map.of(Boolean.class, "boolean", Character.class, "char",
            Byte.class, "byte", Short.class, "short", Integer.class, "int", Long.class, "long", Float.class, "float",
            Double.class, "double", String.class, "string");

    private Rendering() {}

    static String event(String name, List<String> fields, List<Object> values) {
        StringBuilder line = new StringBuilder(name);
        for (int index = 0; index < fields.size(); index++) {
            line.append(' ').append(fields.get(index)).append('=').append(value(values.get(index)));
        }
        return line.toString();
    }

    static String value(Object value) {
        if (value == null) {
            return "null";
        }
        String type = TYPES.getOrDefault(value.getClass(), value.getClass().getName());
        boolean text = value instanceof String || value instanceof Character;
        return type + ":" + (text ? quoted(String.valueOf(value)) : String.valueOf(value));
    }

    // Every character outside printable ASCII as \\uXXXX, so that a line is one line.
    static String quoted(String text) {
        StringBuilder quoted = new StringBuilder("\"");
        for (char unit : text.toCharArray()) {
            if (unit >= 0x20 && unit < 0x7f && unit != '\\' && unit != '"') {
                quoted.append(unit);
            } else {
                quoted.append(String.format("\\u%04x", (int) unit));
            }
        }
        return quoted.append('"').toString();
    }
}
