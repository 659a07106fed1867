package norv.tracing.dtrace.jfr;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.util.ArrayList;
import java.util.List;
import jdk.jfr.AnnotationElement;
import jdk.jfr.Category;
import jdk.jfr.Description;
import jdk.jfr.Enabled;
import jdk.jfr.Event;
import jdk.jfr.EventFactory;
import jdk.jfr.EventType;
import jdk.jfr.FlightRecorder;
import jdk.jfr.Label;
import jdk.jfr.Name;
import jdk.jfr.StackTrace;
import jdk.jfr.ValueDescriptor;
import norv.tracing.dtrace.spi.ArgumentText;
import norv.tracing.dtrace.spi.PrimitiveKind;

/**
 * The JFR event type of one probe and the firing of its events: an event
 * class of its own, defined from the framework's writing of it
 * ({@link EventClassFiles}) and fired through a handle of its static method,
 * where the JDK defines and registers it; else one made with
 * {@link EventFactory}, whose events are set field by field, boxed. It keeps
 * the kinds of the arguments, never their classes, so that a live
 * registration keeps no class loader of a user's.
 */
final class ProbeEvent {
    /** How {@link #words()} takes the arguments: six words, then six references. */
    static final MethodType WORDS = MethodType.methodType(void.class, long.class, long.class, long.class,
            long.class, long.class, long.class, Object.class, Object.class, Object.class, Object.class,
            Object.class, Object.class);

    private static final MethodHandle FACTORY_WORDS;
    private static final MethodHandle FACTORY_BOXED;
    private static final MethodHandle TEXT;

    static {
        try {
            MethodHandles.Lookup lookup = MethodHandles.lookup();
            FACTORY_WORDS = lookup.findVirtual(ProbeEvent.class, "fire", WORDS);
            FACTORY_BOXED = lookup.findVirtual(ProbeEvent.class, "fire",
                    MethodType.methodType(void.class, Object[].class));
            TEXT = lookup.findStatic(ArgumentText.class, "of", MethodType.methodType(String.class, Object.class));
        } catch (ReflectiveOperationException impossible) {
            throw new ExceptionInInitializerError(impossible);
        }
    }

    // The factory where the type was made with one, else null and the class.
    private final EventFactory factory;
    private final Class<? extends Event> eventClass;
    private final EventType type;
    private final PrimitiveKind[] kinds;
    private final MethodHandle words;
    private final MethodHandle boxed;

    private ProbeEvent(EventFactory factory, PrimitiveKind[] kinds) {
        this.factory = factory;
        this.eventClass = null;
        this.type = factory.getEventType();
        this.kinds = kinds;
        this.words = FACTORY_WORDS.bindTo(this);
        this.boxed = FACTORY_BOXED.bindTo(this);
    }

    private ProbeEvent(Class<? extends Event> eventClass, PrimitiveKind[] kinds, MethodHandle fire) {
        this.factory = null;
        this.eventClass = eventClass;
        this.type = EventType.getEventType(eventClass);
        this.kinds = kinds;
        // A probe of more arguments has no word form: it is fired boxed.
        this.words = kinds.length <= ProviderEvents.WORD_ARGUMENTS ? words(fire, kinds) : MethodHandles.empty(WORDS);
        // Unboxed as the types are; an argument of another type throws,
        // which the caller drops.
        MethodHandle texts = fire;
        for (int index = 0; index < kinds.length; index++) {
            if (kinds[index] == null) {
                texts = MethodHandles.filterArguments(texts, index, TEXT);
            }
        }
        this.boxed = texts.asSpreader(Object[].class, kinds.length)
                .asType(MethodType.methodType(void.class, Object[].class));
    }

    /**
     * The {@value EventClassFiles#FIRE} method of a probe's event class,
     * defined by the caller from {@link EventClassFiles}; finding it links
     * the class, so that a class the JDK refuses is refused here, before any
     * of a registration's types is registered.
     */
    static MethodHandle fireOf(ProbeDescription probe, Class<? extends Event> eventClass)
            throws ReflectiveOperationException {
        MethodType typed = MethodType.methodType(void.class);
        for (int index = 0; index < probe.kinds.length; index++) {
            typed = typed.appendParameterTypes(probe.fieldType(index));
        }
        return MethodHandles.publicLookup().findStatic(eventClass, EventClassFiles.FIRE, typed);
    }

    /**
     * Registers the event type of a probe from its event class and its
     * {@link #fireOf} method; what JFR throws reaches the caller, with
     * nothing registered.
     */
    static ProbeEvent register(ProbeDescription probe, Class<? extends Event> eventClass, MethodHandle fire) {
        FlightRecorder.register(eventClass);
        try {
            return new ProbeEvent(eventClass, probe.kinds.clone(), fire);
        } catch (RuntimeException | Error failed) {
            FlightRecorder.unregister(eventClass);
            throw failed;
        }
    }

    // The typed method as WORDS takes its arguments: a number from its word,
    // as ProviderEvents#fire gives it, a reference as its text; the words and
    // references no argument uses are dropped.
    private static MethodHandle words(MethodHandle fire, PrimitiveKind[] kinds) {
        MethodHandle adapted = fire;
        int[] reorder = new int[kinds.length];
        for (int index = 0; index < kinds.length; index++) {
            MethodHandle filter;
            if (kinds[index] == null) {
                filter = TEXT;
                reorder[index] = ProviderEvents.WORD_ARGUMENTS + index;
            } else {
                filter = kinds[index].fromWord();
                reorder[index] = index;
            }
            adapted = MethodHandles.filterArguments(adapted, index, filter);
        }
        return MethodHandles.permuteArguments(adapted, WORDS, reorder);
    }

    /** Registers the event type of a probe described by the provider's reading of it, made by JFR's factory. */
    static ProbeEvent make(ProbeDescription probe) {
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

    /**
     * Records an event when a recording enables it: {@link #WORDS}, the
     * arguments as {@link ProviderEvents} takes them one by one.
     */
    MethodHandle words() {
        return words;
    }

    /** Records an event when a recording enables it; {@code (Object[])void}, the arguments boxed. */
    MethodHandle boxed() {
        return boxed;
    }

    void unregister() {
        if (factory != null) {
            factory.unregister();
            Recordings.MADE.remove(factory);
        } else {
            FlightRecorder.unregister(eventClass);
        }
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
