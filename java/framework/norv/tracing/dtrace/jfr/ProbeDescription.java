package norv.tracing.dtrace.jfr;

import java.lang.reflect.Method;
import java.util.Map;
import norv.tracing.dtrace.spi.PrimitiveKind;

/**
 * What the event type of one probe is made from, read from its provider
 * before JFR is asked anything, so that an exception of the provider's own
 * leaves nothing half registered. It names no JFR class, so that it loads
 * where JFR is missing. Public for the writer of event classes
 * ({@link EventClassFiles}).
 */
public final class ProbeDescription {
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

    /** The event name. */
    public String eventName() {
        return eventName;
    }

    /** The event type's label: the probe's name as declared. */
    public String label() {
        return probeName;
    }

    /** The event type's category: the provider's name, then the module's. */
    public String[] category() {
        return new String[] {providerName, moduleName};
    }

    /**
     * The elements of the event type's {@link ProbeAttributes}, by element
     * name in the annotation's order, each value a string.
     */
    public Map<String, Object> attributes() {
        return attributes;
    }

    /** The number of fields: one per argument. */
    public int fieldCount() {
        return kinds.length;
    }

    /** The name of the field at this index, which is also its label. */
    public String fieldName(int index) {
        return fieldNames[index];
    }

    /** The description of the field at this index. */
    public String fieldDescription(int index) {
        return fieldDescriptions[index];
    }

    /** The field's type of the argument at this index: a number as itself, anything else as text. */
    public Class<?> fieldType(int index) {
        return kinds[index] != null ? kinds[index].type() : String.class;
    }

    /** The event type's description: the probe's full name and the method that fires it. */
    public String description() {
        return "Probe " + providerName + ":" + moduleName + ":" + functionName + ":" + probeName + ", fired by "
                + methodName;
    }
}
