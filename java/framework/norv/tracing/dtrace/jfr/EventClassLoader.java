package norv.tracing.dtrace.jfr;

import java.util.concurrent.atomic.AtomicLong;
import jdk.jfr.Event;

/**
 * The class loader of one registration's event classes, so that they go
 * with the registration: nothing else holds it, and JFR holds event classes
 * weakly. Its parent is the framework's, which finds
 * {@link ProbeAttributes} and the JDK's classes, all the event classes name.
 */
final class EventClassLoader extends ClassLoader {
    // The package of the event classes, which is the framework's nowhere.
    private static final String PACKAGE = "norv.tracing.dtrace.jfr.events.";
    // JFR tells event classes apart by name, whatever their loaders: each
    // takes a name of its own, its loader's identity and a number of this
    // copy of the framework's, since other copies count alike.
    private static final AtomicLong DEFINED = new AtomicLong();

    EventClassLoader(ClassLoader parent) {
        super(parent);
    }

    /** A name for an event class of this loader that no other live event class has. */
    String nextName() {
        return PACKAGE + "Probe" + Integer.toHexString(System.identityHashCode(this)) + "_"
                + DEFINED.incrementAndGet();
    }

    /** Defines an event class from its class file. */
    Class<? extends Event> define(String name, byte[] file) {
        return defineClass(name, file, 0, file.length).asSubclass(Event.class);
    }
}
