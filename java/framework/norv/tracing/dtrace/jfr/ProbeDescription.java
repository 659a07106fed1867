package norv.tracing.dtrace.jfr;

import java.lang.reflect.Method;
import java.util.Map;

/**
 * What the event type of one probe is made from, read from its provider
 * before JFR is asked anything, so that an exception of the provider's own
 * leaves nothing half registered. It names no JFR class, so that it loads
 * where JFR is missing.
 */
final class ProbeDescription {
    // The kind of each argument: how its value becomes its field's, indexes
    // into FIELD_TYPES.
    static final byte BOOLEAN = 0;
    static final byte CHAR = 1;
    static final byte BYTE = 2;
    static final byte SHORT = 3;
    static final byte INT = 4;
    static final byte LONG = 5;
    static final byte FLOAT = 6;
    static final byte DOUBLE = 7;
    static final byte STRING = 8;
    static final byte OBJECT = 9;

    /** The field's type by kind: numbers as themselves, everything else as text. */
    static final Class<?>[] FIELD_TYPES = {boolean.class, char.class, byte.class, short.class, int.class,
        long.class, float.class, double.class, String.class, String.class};

    final String providerName;
    final String moduleName;
    final String functionName;
    final String probeName;
    final String eventName;
    final String methodName;
    final String[] fieldNames;
    final String[] fieldDescriptions;
    final byte[] kinds;
    final Map<String, Object> attributes;

    ProbeDescription(String providerName, String moduleName, String functionName, String probeName, String eventName,
            Method method, Map<String, Object> attributes) {
        this.providerName = providerName;
        this.moduleName = moduleName;
        this.functionName = functionName;
        this.probeName = probeName;
        this.eventName = eventName;
        this.attributes = attributes;
        Class<?>[] types = method.getParameterTypes();
        StringBuilder signature = new StringBuilder(method.getDeclaringClass().getName()).append('.')
                .append(method.getName()).append('(');
        fieldNames = EventNames.fieldNames(method);
        fieldDescriptions = new String[types.length];
        kinds = new byte[types.length];
        for (int index = 0; index < types.length; index++) {
            kinds[index] = kindOf(types[index]);
            String type = types[index].getTypeName();
            fieldDescriptions[index] = kinds[index] == OBJECT
                    ? "String.valueOf of the " + type + " argument " + index : "The " + type + " argument " + index;
            signature.append(index == 0 ? "" : ", ").append(type);
        }
        methodName = signature.append(')').toString();
    }

    static byte kindOf(Class<?> type) {
        for (byte kind = BOOLEAN; kind <= DOUBLE; kind++) {
            if (FIELD_TYPES[kind] == type) {
                return kind;
            }
        }
        return type == String.class ? STRING : OBJECT;
    }

    /** The event type's description: the probe's full name and the method that fires it. */
    String description() {
        return "Probe " + providerName + ":" + moduleName + ":" + functionName + ":" + probeName + ", fired by "
                + methodName;
    }
}
