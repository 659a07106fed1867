package norv.tracing.dtrace.jfr;

import java.lang.reflect.Method;
import java.util.Map;
import norv.tracing.dtrace.spi.PrimitiveKind;

/**
 * What the event type of one probe is made from, read from its provider
 * before JFR is asked anything, so that an exception of the provider's own
 * leaves nothing half registered. It names no JFR class, so that it loads
 * where JFR is missing.
 */
final class ProbeDescription {
    final String providerName;
    final String moduleName;
    final String functionName;
    final String probeName;
    final String eventName;
    final String methodName;
    final String[] fieldNames;
    final String[] fieldDescriptions;
    // Per argument, its primitive kind, or null for a reference, whose field
    // is its text.
    final PrimitiveKind[] kinds;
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
        kinds = new PrimitiveKind[types.length];
        for (int index = 0; index < types.length; index++) {
            kinds[index] = PrimitiveKind.of(types[index]);
            String type = types[index].getTypeName();
            fieldDescriptions[index] = kinds[index] == null && types[index] != String.class
                    ? "String.valueOf of the " + type + " argument " + index : "The " + type + " argument " + index;
            signature.append(index == 0 ? "" : ", ").append(type);
        }
        methodName = signature.append(')').toString();
    }

    /** The field's type of the argument at this index: a number as itself, anything else as text. */
    Class<?> fieldType(int index) {
        return kinds[index] != null ? kinds[index].type() : String.class;
    }

    /** The event type's description: the probe's full name and the method that fires it. */
    String description() {
        return "Probe " + providerName + ":" + moduleName + ":" + functionName + ":" + probeName + ", fired by "
                + methodName;
    }
}
