package norv.tracing.dtrace.jfr;

import java.util.ArrayList;
import java.util.List;
import jdk.jfr.AnnotationElement;
import jdk.jfr.Category;
import jdk.jfr.Description;
import jdk.jfr.Enabled;
import jdk.jfr.Event;
import jdk.jfr.EventFactory;
import jdk.jfr.EventType;
import jdk.jfr.Label;
import jdk.jfr.Name;
import jdk.jfr.StackTrace;
import jdk.jfr.ValueDescriptor;
import norv.tracing.dtrace.spi.ArgumentText;
import norv.tracing.dtrace.spi.PrimitiveKind;

/**
 * The JFR event type of one probe, made with {@link EventFactory}, and the
 * firing of its events. It keeps the kinds of the arguments, never their
 * classes, so that a live registration keeps no class loader of a user's.
 */
final class ProbeEvent {
    private final EventFactory factory;
    private final EventType type;
    private final PrimitiveKind[] kinds;

    private ProbeEvent(EventFactory factory, PrimitiveKind[] kinds) {
        this.factory = factory;
        this.type = factory.getEventType();
        this.kinds = kinds;
    }

    /** Registers the event type of a probe described by the provider's reading of it. */
    static ProbeEvent register(ProbeDescription probe) {
        List<AnnotationElement> annotations = new ArrayList<>();
        annotations.add(new AnnotationElement(Name.class, probe.eventName));
        annotations.add(new AnnotationElement(Label.class, probe.probeName));
        annotations.add(new AnnotationElement(Description.class, probe.description()));
        annotations.add(new AnnotationElement(Category.class, new String[] {probe.providerName, probe.moduleName}));
        // Nothing is recorded until a recording asks for it.
        annotations.add(new AnnotationElement(Enabled.class, false));
        annotations.add(new AnnotationElement(StackTrace.class, true));
        annotations.add(new AnnotationElement(ProbeAttributes.class, probe.attributes));
        List<ValueDescriptor> fields = new ArrayList<>(probe.kinds.length);
        for (int index = 0; index < probe.kinds.length; index++) {
            List<AnnotationElement> field = List.of(new AnnotationElement(Label.class, probe.fieldNames[index]),
                    new AnnotationElement(Description.class, probe.fieldDescriptions[index]));
            Class<?> type = probe.fieldType(index);
            fields.add(new ValueDescriptor(type, probe.fieldNames[index], field));
        }
        EventFactory made = EventFactory.create(annotations, fields);
        Recordings.MADE.add(made);
        return new ProbeEvent(made, probe.kinds.clone());
    }

    /** Whether a running recording enables the event now. */
    boolean isEnabled() {
        return type.isEnabled();
    }

    String name() {
        return type.getName();
    }

    void unregister() {
        factory.unregister();
        Recordings.MADE.remove(factory);
    }

    /** Records an event with the arguments as {@link ProviderEvents#fire(int, Object[])} takes them. */
    void fire(Object[] arguments) {
        try {
            Event event = factory.newEvent();
            if (!event.shouldCommit()) {
                return;
            }
            int count = Math.min(kinds.length, arguments.length);
            for (int index = 0; index < count; index++) {
                Object argument = arguments[index];
                event.set(index, kinds[index] != null ? argument : ArgumentText.of(argument));
            }
            event.commit();
        } catch (RuntimeException refused) {
            // An argument of another type than the probe's, or an event type
            // unregistered meanwhile: the call is not recorded, and goes on.
        }
    }

    /** Records an event with the arguments one by one, as the word form of {@link ProviderEvents} takes them. */
    void fire(long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1, Object r2, Object r3,
            Object r4, Object r5) {
        try {
            Event event = factory.newEvent();
            if (!event.shouldCommit()) {
                return;
            }
            PrimitiveKind[] kinds = this.kinds;
            int count = Math.min(kinds.length, ProviderEvents.WORD_ARGUMENTS);
            if (count > 0) {
                event.set(0, value(kinds[0], v0, r0));
            }
            if (count > 1) {
                event.set(1, value(kinds[1], v1, r1));
            }
            if (count > 2) {
                event.set(2, value(kinds[2], v2, r2));
            }
            if (count > 3) {
                event.set(3, value(kinds[3], v3, r3));
            }
            if (count > 4) {
                event.set(4, value(kinds[4], v4, r4));
            }
            if (count > 5) {
                event.set(5, value(kinds[5], v5, r5));
            }
            event.commit();
        } catch (RuntimeException refused) {
            // As for the boxed arguments.
        }
    }

    // The field's value of an argument passed as a 64-bit word or a reference.
    private static Object value(PrimitiveKind kind, long word, Object reference) {
        return kind != null ? kind.boxed(word) : ArgumentText.of(reference);
    }
}
