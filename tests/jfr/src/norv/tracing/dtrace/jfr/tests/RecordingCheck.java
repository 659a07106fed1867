package norv.tracing.dtrace.jfr.tests;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Set;
import java.util.stream.Collectors;
import jdk.jfr.AnnotationElement;
import jdk.jfr.EventType;
import jdk.jfr.ValueDescriptor;
import jdk.jfr.consumer.RecordedEvent;
import jdk.jfr.consumer.RecordingFile;

/**
 * Reads a recording back with {@link RecordingFile} and compares what it
 * holds of one module's probes with what the program that fired them wrote:
 * exactly the events (in any order, each as often), and, when a types file
 * is given, exactly the event types with their metadata. Prints "CHECK
 * FAILED" with the differences and exits 1 on a mismatch. Run as
 *
 * <pre>
 *   RecordingCheck &lt;recording&gt; &lt;module&gt; &lt;events file&gt; [&lt;types file&gt;]
 * </pre>
 */
public final class RecordingCheck {
    /** The fields every event has, which are not the probe's arguments. */
    private static final Set<String> EVENT_FIELDS = Set.of("startTime", "duration", "eventThread", "stackTrace");

    /** The elements of the attributes annotation, in the order of the groups. */
    private static final List<String> ATTRIBUTE_GROUPS = List.of("provider", "module", "function", "name", "args");

    private RecordingCheck() {}

    public static void main(String[] arguments) throws Exception {
        Path recording = Paths.get(arguments[0]);
        String module = arguments[1];
        List<String> failures = new ArrayList<>();
        compare("events", lines(Paths.get(arguments[2])), events(recording, module), failures);
        if (arguments.length > 3) {
            compare("event types", lines(Paths.get(arguments[3])), types(recording, module), failures);
        }
        if (!failures.isEmpty()) {
            System.out.println("CHECK FAILED: " + recording + " does not hold what was fired:");
            failures.forEach(System.out::println);
            System.exit(1);
        }
        System.out.println("the recording holds exactly the " + lines(Paths.get(arguments[2])).size()
                + " events fired" + (arguments.length > 3 ? " and their event types" : ""));
    }

    private static List<String> lines(Path file) throws Exception {
        return Files.readAllLines(file, StandardCharsets.UTF_8);
    }

    private static boolean isOf(EventType type, String module) {
        List<String> categories = type.getCategoryNames();
        return categories.size() == 2 && categories.get(1).equals(module);
    }

    static List<String> events(Path recording, String module) throws Exception {
        List<String> events = new ArrayList<>();
        for (RecordedEvent event : RecordingFile.readAllEvents(recording)) {
            if (!isOf(event.getEventType(), module)) {
                continue;
            }
            List<String> names = new ArrayList<>();
            List<Object> values = new ArrayList<>();
            for (ValueDescriptor field : event.getFields()) {
                if (!EVENT_FIELDS.contains(field.getName())) {
                    names.add(field.getName());
                    values.add(event.getValue(field.getName()));
                }
            }
            events.add(Rendering.event(event.getEventType().getName(), names, values));
        }
        return events;
    }

    private static List<String> types(Path recording, String module) throws Exception {
        List<String> types = new ArrayList<>();
        try (RecordingFile file = new RecordingFile(recording)) {
            for (EventType type : file.readEventTypes()) {
                if (!isOf(type, module)) {
                    continue;
                }
                String attributes = "";
                for (AnnotationElement annotation : type.getAnnotationElements()) {
                    if (annotation.getTypeName().equals("norv.tracing.dtrace.ProbeAttributes")) {
                        attributes = ATTRIBUTE_GROUPS.stream()
                                .map(group -> group + "=" + annotation.getValue(group))
                                .collect(Collectors.joining(","));
                    }
                }
                List<String> fields = new ArrayList<>();
                for (ValueDescriptor field : type.getFields()) {
                    if (!EVENT_FIELDS.contains(field.getName())) {
                        fields.add(field.getName() + ":" + field.getTypeName() + ":" + field.getDescription());
                        if (!field.getName().equals(field.getLabel())) {
                            fields.add("label " + field.getLabel());
                        }
                    }
                }
                types.add(type.getName() + " label=" + Rendering.quoted(type.getLabel()) + " categories="
                        + type.getCategoryNames() + " description=" + Rendering.quoted(type.getDescription())
                        + " attributes=" + attributes + " fields=" + String.join(",", fields));
            }
        }
        return types;
    }

    // The lines only one side has, each as often as it is missing or extra.
    private static void compare(String what, List<String> expected, List<String> found, List<String> failures) {
        List<String> missing = new ArrayList<>(expected);
        List<String> extra = new ArrayList<>();
        for (String line : found) {
            if (!missing.remove(line)) {
                extra.add(line);
            }
        }
        Collections.sort(missing);
        Collections.sort(extra);
        missing.forEach(line -> failures.add("  " + what + " missing: " + line));
        extra.forEach(line -> failures.add("  " + what + " not fired: " + line));
    }
}
