package norv.tracing.dtrace.jfr;

import java.lang.annotation.Annotation;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MutableCallSite;
import java.lang.invoke.VarHandle;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicInteger;
import jdk.jfr.Event;
import norv.tracing.dtrace.Attributes;
import norv.tracing.dtrace.DTraceProbe;
import norv.tracing.dtrace.DTraceProvider;

/**
 * The JFR events of one provider of one activation: each probe is a JFR
 * event type, registered with JFR from the moment JFR's recorder runs in the
 * process (at once where it already does) until {@link #close()}, and a
 * probe call records an event of its type while a running recording enables
 * it. The package documentation gives the names, fields and settings.
 *
 * <p>What the framework does with it: it reads {@link #enabled()} on every
 * probe call, with an opaque load of the probe's byte, and calls a
 * {@code fire} method when the byte is not zero. The bytes are written when
 * recordings change (see the package documentation for when), so a disabled
 * probe costs the framework that one load and nothing here.
 *
 * <p>Every method may be called from any thread; a probe call racing with
 * {@link #close()} records its event or not, and never throws.
 */
public final class ProviderEvents {
    /** The system property that turns the JFR backend off when it is {@code off}. */
    public static final String PROPERTY = "norv.tracing.dtrace.jfr";

    /** The most arguments a probe passes one by one, as words and references, rather than boxed. */
    public static final int WORD_ARGUMENTS = 6;

    private static final VarHandle FLAG = MethodHandles.arrayElementVarHandle(byte[].class);
    private static final MethodHandle NOTHING = MethodHandles.empty(ProbeEvent.WORDS);

    // What the event types are made of, and, once made, the types; null
    // before, and where JFR refused one.
    private final String providerName;
    private final List<String> eventNames;
    private final ProbeDescription[] descriptions;
    private volatile ProbeEvent[] probes;
    private final byte[] enabled;
    private final EventClassFiles classFiles;
    // Per probe, where its events are fired: nothing until its type is made
    // and once it is unregistered, its event's words() between.
    private final MutableCallSite[] sites;
    private final List<MethodHandle> firings;
    // PENDING until the recorder runs, MAKING while one thread makes the
    // types, then MADE; CLOSED from any of them. A thread that finds the
    // registration closed when it has made the types unregisters them.
    private static final int PENDING = 0;
    private static final int MAKING = 1;
    private static final int MADE = 2;
    private static final int CLOSED = 3;
    private final AtomicInteger state = new AtomicInteger(PENDING);
    // Guarded by the lock of Recordings: whether closed, and the refresh
    // that last wrote the flags.
    private boolean closed;
    private long written;

    private ProviderEvents(String providerName, String[] eventNames, ProbeDescription[] descriptions,
            EventClassFiles classFiles) {
        this.providerName = providerName;
        this.eventNames = Collections.unmodifiableList(Arrays.asList(eventNames));
        this.descriptions = descriptions;
        this.enabled = new byte[descriptions.length];
        this.classFiles = classFiles;
        this.sites = new MutableCallSite[descriptions.length];
        MethodHandle[] invokers = new MethodHandle[descriptions.length];
        for (int index = 0; index < sites.length; index++) {
            sites[index] = new MutableCallSite(NOTHING);
            invokers[index] = sites[index].dynamicInvoker();
        }
        this.firings = List.of(invokers);
    }

    /**
     * Registers the provider's probes with JFR as event types of the module,
     * in the order of {@link DTraceProvider#getProbes()}, each disabled until
     * a recording enables it; null when JFR cannot be used in this JVM (the
     * module {@code jdk.jfr} is not in the boot layer, or the JVM has no
     * Flight Recorder) or when the system property {@value #PROPERTY} is
     * {@code off}, and then without reading the provider, since none of its
     * names would be used. An exception that a method of the provider throws
     * reaches the caller, and nothing is registered.
     *
     * <p>While JFR's recorder has not started in the process, no recording
     * can run, and the event types are made only when it starts (a
     * recording, {@code jcmd}, JMC, or a program's first call of
     * {@code FlightRecorder.getFlightRecorder()}), before that returns: a
     * program that records nothing pays neither JFR's start nor its types.
     *
     * <p>Each probe's event type is a class of its own, written by
     * {@code classFiles} and defined in a class loader of the registration's
     * own, which nothing but the registration holds: JFR holds event classes
     * weakly. Where the JDK refuses to define or register one, the
     * registration's types are made by {@link jdk.jfr.EventFactory} instead.
     *
     * @throws NullPointerException when the module name is null, or, where
     *         JFR is used, the provider is or returns a null
     */
    public static ProviderEvents register(String moduleName, DTraceProvider provider,
            EventClassFiles classFiles) {
        String module = Objects.requireNonNull(moduleName, "moduleName");
        if ("off".equals(System.getProperty(PROPERTY)) || !Availability.JFR) {
            return null;
        }
        String providerName = Objects.requireNonNull(provider.getProviderName(), "provider name");
        DTraceProbe[] described = provider.getProbes();
        Map<String, Object> attributes = attributes(provider);
        String[] functions = new String[described.length];
        String[] names = new String[described.length];
        for (int index = 0; index < described.length; index++) {
            functions[index] = Objects.requireNonNull(described[index].getFunctionName(), "function name");
            names[index] = Objects.requireNonNull(described[index].getProbeName(), "probe name");
        }
        String[] eventNames = EventNames.eventNames(providerName, functions, names);
        ProbeDescription[] descriptions = new ProbeDescription[described.length];
        for (int index = 0; index < described.length; index++) {
            descriptions[index] = new ProbeDescription(providerName, module, functions[index], names[index],
                    eventNames[index], Objects.requireNonNull(described[index].getMethod(), "method"),
                    attributes);
        }
        ProviderEvents events = new ProviderEvents(providerName, eventNames, descriptions, classFiles);
        Recordings.add(events);
        return events;
    }

    /**
     * Makes and registers the event types, unless another thread does or did,
     * or the registration is closed; whether this call made them. JFR
     * refusing one (which the names this package makes avoid) leaves none:
     * the probes then stay disabled.
     */
    boolean make() {
        if (!state.compareAndSet(PENDING, MAKING)) {
            return false;
        }
        ProbeEvent[] made = defined();
        if (made == null) {
            made = new ProbeEvent[descriptions.length];
            try {
                for (int index = 0; index < descriptions.length; index++) {
                    made[index] = ProbeEvent.make(descriptions[index]);
                }
            } catch (RuntimeException refused) {
                unregister(made);
                made = null;
            }
        }
        probes = made;
        if (made != null) {
            for (int index = 0; index < made.length; index++) {
                sites[index].setTarget(made[index].words());
            }
            MutableCallSite.syncAll(sites);
        }
        if (!state.compareAndSet(MAKING, MADE)) {
            // Closed meanwhile.
            silence();
            unregister(made);
            return false;
        }
        return made != null;
    }

    // The types from event classes of their own, or null, with none left
    // registered, where the JDK defines or registers none of them. Every
    // class is defined and linked before any is registered: a running
    // recording keeps in its metadata a type registered and withdrawn, and
    // would list it beside the factory's type of the same name.
    private ProbeEvent[] defined() {
        ProbeEvent[] made = new ProbeEvent[descriptions.length];
        try {
            EventClassLoader loader = new EventClassLoader(ProviderEvents.class.getClassLoader());
            List<Class<? extends Event>> classes = new ArrayList<>(descriptions.length);
            MethodHandle[] fires = new MethodHandle[descriptions.length];
            for (int index = 0; index < descriptions.length; index++) {
                String name = loader.nextName();
                byte[] file = classFiles.write(name.replace('.', '/'), descriptions[index]);
                classes.add(loader.define(name, file));
                fires[index] = ProbeEvent.fireOf(descriptions[index], classes.get(index));
            }
            for (int index = 0; index < descriptions.length; index++) {
                made[index] = ProbeEvent.register(descriptions[index], classes.get(index), fires[index]);
            }
            return made;
        } catch (ReflectiveOperationException | RuntimeException | LinkageError refused) {
            unregister(made);
            return null;
        }
    }

    private void silence() {
        for (MutableCallSite site : sites) {
            site.setTarget(NOTHING);
        }
        MutableCallSite.syncAll(sites);
    }

    private static void unregister(ProbeEvent[] made) {
        if (made != null) {
            for (ProbeEvent probe : made) {
                if (probe != null) {
                    probe.unregister();
                }
            }
        }
    }

    private static Map<String, Object> attributes(DTraceProvider provider) {
        String[] elements = {"provider", "module", "function", "name", "args"};
        Map<String, Object> values = new LinkedHashMap<>();
        for (int group = 0; group < elements.length; group++) {
            Class<? extends Annotation> type = Attributes.GROUPS.get(group);
            values.put(elements[group], Objects.requireNonNull(provider.getNameStabilityFor(type), "name stability")
                    + "/" + Objects.requireNonNull(provider.getDataStabilityFor(type), "data stability")
                    + "/" + Objects.requireNonNull(provider.getDependencyClassFor(type), "dependency class"));
        }
        return values;
    }

    /**
     * One byte per probe, in the order of the provider's probes: not zero
     * while a running recording enables the probe's event, zero once closed.
     * The array itself, which this object writes with opaque stores as
     * recordings change; callers read it with opaque loads and never write it.
     */
    public byte[] enabled() {
        return enabled;
    }

    /** The JFR event name of each probe, in the order of the provider's probes. */
    public List<String> eventNames() {
        return eventNames;
    }

    /** The provider's name. */
    public String providerName() {
        return providerName;
    }

    /**
     * Records an event of the probe at this index with the call's arguments,
     * boxed, when a recording enables it; for probes of any number of
     * arguments.
     */
    public void fire(int probe, Object[] arguments) {
        ProbeEvent[] made = probes;
        if ((byte) FLAG.getOpaque(enabled, probe) != 0 && made != null) {
            try {
                made[probe].boxed().invokeExact(arguments);
            } catch (Throwable refused) {
                // An argument of another type than the probe's, or an event
                // type unregistered meanwhile: the call is not recorded, and
                // goes on.
            }
        }
    }

    /**
     * Per probe, in the order of the provider's probes, what records its
     * event for a call of at most {@value #WORD_ARGUMENTS} arguments:
     * {@code (long v0, ... long v5, Object r0, ... Object r5)void}, the
     * arguments passed as {@link norv.tracing.dtrace.spi.ProbeFiring}
     * describes (for the argument at index i, {@code ri} when it is a
     * reference, else {@code vi} as a 64-bit word: integral types
     * sign-extended, {@code boolean} 1 or 0, {@code char} zero-extended,
     * {@code float} and {@code double} their raw bits). Each handle stays the
     * same for the registration's life, and what it calls follows the event
     * type (nothing before it is made and once closed), so that a caller
     * that keeps it as a constant has the JIT compile the event's own firing
     * into the probe call. Callers call it while {@link #enabled()} reads
     * the probe enabled; it may throw, which the caller drops.
     */
    public List<MethodHandle> firings() {
        return firings;
    }

    /**
     * Unregisters the event types and clears every byte of
     * {@link #enabled()}; closing again does nothing. Events already recorded
     * stay in their recordings.
     */
    public void close() {
        Recordings.remove(this);
        Recordings.clear(this);
        if (state.getAndSet(CLOSED) == MADE) {
            silence();
            unregister(probes);
        }
    }

    /** The state of each probe's event type now, all disabled before they are made; for Recordings. */
    byte[] states() {
        byte[] states = new byte[descriptions.length];
        ProbeEvent[] made = state.get() == MADE ? probes : null;
        for (int index = 0; made != null && index < made.length; index++) {
            states[index] = (byte) (made[index].isEnabled() ? 1 : 0);
        }
        return states;
    }

    /**
     * Writes the flags read by one refresh, unless closed or a later refresh
     * has written them; for Recordings, under its lock.
     */
    void write(byte[] states, long refresh) {
        if (!closed && refresh > written) {
            written = refresh;
            for (int index = 0; index < states.length; index++) {
                FLAG.setOpaque(enabled, index, states[index]);
            }
        }
    }

    /** Clears the flags for good; for Recordings, under its lock. */
    void clearFlags() {
        closed = true;
        for (int index = 0; index < enabled.length; index++) {
            FLAG.setOpaque(enabled, index, (byte) 0);
        }
    }

    @Override
    public String toString() {
        return "JFR events " + eventNames;
    }

    /** Whether JFR can be used here, found once without loading a class of JFR's before it is known to be there. */
    private static final class Availability {
        static final boolean JFR = check();

        private static boolean check() {
            if (ModuleLayer.boot().findModule("jdk.jfr").isEmpty()) {
                return false;
            }
            try {
                return Recordings.available();
            } catch (LinkageError | RuntimeException unusable) {
                // The module is there but cannot be read from here, or JFR
                // refuses to start: no JFR backend.
                return false;
            }
        }
    }
}
