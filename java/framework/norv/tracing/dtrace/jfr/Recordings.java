package norv.tracing.dtrace.jfr;

import java.util.ArrayList;
import java.util.Collection;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.util.function.Consumer;
import jdk.jfr.EventFactory;
import jdk.jfr.FlightRecorder;
import jdk.jfr.FlightRecorderListener;
import jdk.jfr.Recording;
import jdk.jfr.RecordingState;
import norv.tracing.dtrace.spi.LoaderFreeActions;

/**
 * What the live registrations learn from JFR: when its recorder starts, which
 * probes running recordings enable, and which recordings ask for whole
 * providers.
 *
 * <p>Until the recorder starts, nothing here touches more of JFR than a
 * listener: registering an event type loads and runs much of JFR (about
 * 50 ms at the first), and asking for the recordings would start the
 * recorder itself, threads and buffers, in a program that records nothing.
 * The listener hears of the start before any recording can run, and only
 * then are the event types made.
 *
 * <p>JFR tells of a change in three ways, and each makes every live
 * registration read its event types' {@code isEnabled()} again:
 * <ul>
 * <li>a {@link FlightRecorderListener}: a recording started or stopped (by
 * {@code -XX:StartFlightRecording}, {@code jcmd}, JMC or the API), called on
 * the thread that changed it after JFR applied the change, so the probes
 * read the new state before that {@code JFR.start} or {@code JFR.stop}
 * returns;
 * <li>the setting of {@link ProviderSwitch}: the settings of a recording that
 * asks for providers changed;
 * <li>the period of {@link ProviderSwitch}, once a second while any recording
 * runs: for settings changed in a running recording that asks for no
 * providers (JMC, {@code Recording.enable}), which JFR tells no listener of.
 * </ul>
 *
 * <p>Concurrency: JFR calls the listener and the setting while holding locks
 * of its own, and the registrations call JFR, so nothing here holds a lock of
 * its own while it calls JFR. The flags are written under one lock, and a
 * refresh writes a registration's only when no refresh that began after it
 * has written them: the last writer read JFR's state after the last change.
 */
final class Recordings {
    private static final String PROVIDERS_KEY = ProviderSwitch.NAME + "#" + ProviderSwitch.PROVIDERS;

    private static final Set<ProviderEvents> LIVE = ConcurrentHashMap.newKeySet();
    private static final AtomicLong REFRESHES = new AtomicLong();
    private static final Object FLAGS = new Object();
    private static final Object HOOKS = new Object();
    private static boolean listening;  // guarded by HOOKS
    private static final AtomicBoolean SWITCH_REGISTERED = new AtomicBoolean();
    private static final FlightRecorderListener LISTENER = new FlightRecorderListener() {
        @Override
        public void recorderInitialized(FlightRecorder recorder) {
            recorderStarted();
        }

        @Override
        public void recordingStateChanged(Recording recording) {
            if (recording.getState() == RecordingState.RUNNING) {
                makeAll();
                switchOn(recording, LIVE);
            }
            refresh();
        }
    };
    // What JFR is given: JDK classes that reach the listener above weakly.
    // JFR holds its listeners and hooks strongly; an application that never
    // closes its activations keeps them in its statics, and a strong
    // reference from JFR into this copy would keep its loader, and them, for
    // ever.
    private static final FlightRecorderListener LISTENING = LoaderFreeActions.weakListener(
            FlightRecorderListener.class, LISTENER);
    // The event factories made and not yet unregistered, JDK objects alone,
    // for what is left to do once this copy is unreachable.
    static final Set<EventFactory> MADE = ConcurrentHashMap.newKeySet();
    private static final Object COPY = new Object();
    private static final MethodHandle ADD_LISTENER;

    // Only what listening needs: until the recorder starts, a program that
    // records nothing pays for no more (the switch, its hook and what undoes
    // them are in Started).
    static {
        try {
            MethodHandle removeListener = MethodHandles.publicLookup().findStatic(FlightRecorder.class,
                    "removeListener", MethodType.methodType(boolean.class, FlightRecorderListener.class))
                    .bindTo(LISTENING);
            // Once this copy is unreachable, the listener, inert by then, is
            // removed by JDK classes alone.
            LoaderFreeActions.cleaner().register(COPY, LoaderFreeActions.calling(removeListener));
            ADD_LISTENER = MethodHandles.publicLookup().findStatic(FlightRecorder.class, "addListener",
                    MethodType.methodType(void.class, FlightRecorderListener.class)).bindTo(LISTENING);
        } catch (ReflectiveOperationException impossible) {
            throw new ExceptionInInitializerError(impossible);
        }
    }

    private Recordings() {}

    /** What is used from the recorder's start on: loaded by the first start the listener hears of. */
    private static final class Started {
        // Set while this thread changes a recording's settings: JFR calls the
        // setting back on the same thread, which must not switch again.
        static final ThreadLocal<Boolean> SWITCHING = ThreadLocal.withInitial(() -> Boolean.FALSE);
        static final Runnable PERIODIC_REFRESH = Recordings::refresh;
        // What JFR is given, reaching the refresh weakly, as the listener.
        static final Runnable REFRESHING = LoaderFreeActions.weakly(PERIODIC_REFRESH, null);
        static final MethodHandle ADD_HOOK;

        static {
            LoaderFreeActions.cleaner().register(COPY, copyGone());
            try {
                ADD_HOOK = MethodHandles.insertArguments(MethodHandles.publicLookup().findStatic(
                        FlightRecorder.class, "addPeriodicEvent", MethodType.methodType(void.class, Class.class,
                        Runnable.class)), 0, ProviderSwitch.class, REFRESHING);
            } catch (ReflectiveOperationException impossible) {
                throw new ExceptionInInitializerError(impossible);
            }
        }

        private Started() {}

        /**
         * What JFR keeps of this copy once it is unreachable, undone by JDK
         * classes alone: the hook, inert by then, is removed, and the event
         * types of activations never closed are unregistered.
         */
        private static Runnable copyGone() {
            try {
                MethodHandles.Lookup lookup = MethodHandles.publicLookup();
                MethodHandle removeHook = lookup.findStatic(FlightRecorder.class, "removePeriodicEvent",
                        MethodType.methodType(boolean.class, Runnable.class)).bindTo(REFRESHING);
                Consumer<?> unregister = LoaderFreeActions.asInterface(Consumer.class, lookup.findVirtual(
                        EventFactory.class, "unregister", MethodType.methodType(void.class))
                        .asType(MethodType.methodType(void.class, Object.class)));
                MethodHandle unregisterAll = lookup.findVirtual(Iterable.class, "forEach",
                        MethodType.methodType(void.class, Consumer.class)).bindTo(MADE).bindTo(unregister);
                return LoaderFreeActions.calling(MethodHandles.foldArguments(unregisterAll,
                        removeHook.asType(MethodType.methodType(void.class))));
            } catch (ReflectiveOperationException impossible) {
                throw new ExceptionInInitializerError(impossible);
            }
        }
    }

    /** Whether JFR can be used here. */
    static boolean available() {
        return FlightRecorder.isAvailable();
    }

    /**
     * Listens to JFR while any registration is live, and to nothing once
     * none is: JFR holds its listeners and hooks strongly, and would keep the
     * class loader of this copy of the framework, with everything it loaded,
     * after an application that used it was undeployed. Called after the
     * registrations changed; JFR never calls back into this lock, so it may
     * be held while JFR is called.
     */
    private static void listenWhileLive() {
        synchronized (HOOKS) {
            if (!listening && !LIVE.isEmpty()) {
                // Where the recorder runs already, JFR calls
                // recorderInitialized at once, on this thread.
                outsideCopy(ADD_LISTENER);
                listening = true;
            } else if (listening && LIVE.isEmpty()) {
                FlightRecorder.removeListener(LISTENING);
                listening = false;
                if (SWITCH_REGISTERED.compareAndSet(true, false)) {
                    ProvidersSetting.onChange = null;
                    FlightRecorder.removePeriodicEvent(Started.REFRESHING);
                    FlightRecorder.unregister(ProviderSwitch.class);
                }
            }
        }
    }

    /**
     * Hands JFR a listener or hook where the caller's context does not reach
     * this copy: JDK 11 and 17 keep, with each, the access control context
     * of the frames that called, and with it their class loaders, so there it
     * is called from a thread of the JDK's own (a pool thread, a few ms at the
     * first); JDK 25 keeps no such context (it has no security manager), and
     * the call is made here. JDK 24 is not checked, and gets the thread.
     */
    private static void outsideCopy(MethodHandle call) {
        if (Runtime.version().feature() >= 25) {
            try {
                call.invoke();
            } catch (RuntimeException | Error thrown) {
                throw thrown;
            } catch (Throwable impossible) {
                throw new IllegalStateException(impossible);
            }
        } else {
            LoaderFreeActions.callOutsideCopy(call);
        }
    }

    /** The recorder runs: the switch is registered, and every live registration's types made. */
    private static void recorderStarted() {
        registerSwitch();
        makeAll();
    }

    // Also where a recording starts: a registration added while the recorder
    // started may have found it not yet started, and been missed by the
    // listener.
    private static void makeAll() {
        for (ProviderEvents events : LIVE) {
            made(events);
        }
    }

    private static void registerSwitch() {
        if (SWITCH_REGISTERED.compareAndSet(false, true)) {
            FlightRecorder.register(ProviderSwitch.class);
            outsideCopy(Started.ADD_HOOK);
            ProvidersSetting.onChange = Recordings::providersAsked;
        }
    }

    /**
     * A new registration: made at once where the recorder runs, else when it
     * starts. It is live before the recorder is asked, so that a start in
     * between finds it.
     */
    static void add(ProviderEvents events) {
        LIVE.add(events);
        listenWhileLive();
        if (FlightRecorder.isInitialized()) {
            registerSwitch();
            made(events);
        }
    }

    // Makes a registration's types, unless another thread does; the maker
    // then enables them where recordings ask for the provider and reads their
    // flags.
    private static void made(ProviderEvents events) {
        if (events.make()) {
            for (Recording recording : running()) {
                switchOn(recording, List.of(events));
            }
            refresh(List.of(events));
        }
    }

    static void remove(ProviderEvents events) {
        LIVE.remove(events);
        listenWhileLive();
    }

    /** Clears a closed registration's flags, so that no refresh under way sets them again. */
    static void clear(ProviderEvents events) {
        synchronized (FLAGS) {
            events.clearFlags();
        }
    }

    private static void providersAsked() {
        for (Recording recording : running()) {
            switchOn(recording, LIVE);
        }
        refresh();
    }

    /** Every live registration's flags from its event types' state now. */
    static void refresh() {
        refresh(LIVE);
    }

    private static void refresh(Collection<ProviderEvents> registrations) {
        long ticket = REFRESHES.incrementAndGet();
        Map<ProviderEvents, byte[]> states = new HashMap<>();
        for (ProviderEvents events : registrations) {
            states.put(events, events.states());
        }
        synchronized (FLAGS) {
            for (Map.Entry<ProviderEvents, byte[]> state : states.entrySet()) {
                state.getKey().write(state.getValue(), ticket);
            }
        }
    }

    private static List<Recording> running() {
        // Asking an uninitialised recorder for its recordings would start it,
        // threads and buffers, in a program that records nothing; and no
        // recording runs before it starts, which the listener hears of.
        if (!FlightRecorder.isInitialized()) {
            return List.of();
        }
        try {
            List<Recording> recordings = new ArrayList<>(FlightRecorder.getFlightRecorder().getRecordings());
            recordings.removeIf(recording -> recording.getState() != RecordingState.RUNNING);
            return recordings;
        } catch (RuntimeException | Error unreachable) {
            // Before JFR starts (IllegalStateException) or as it shuts down:
            // no recording runs.
            return List.of();
        }
    }

    /**
     * Enables, in a recording that asks for providers, the probes of those
     * it asks for that it has no setting of its own for; a setting of the
     * recording's own, such as {@code <event>#enabled=false}, stays, and so
     * does one given inside the option's value
     * ({@code providers=shop,+shop.order_start#enabled=false} from jcmd).
     */
    private static void switchOn(Recording recording, Collection<ProviderEvents> candidates) {
        if (Started.SWITCHING.get()) {
            return;
        }
        Started.SWITCHING.set(Boolean.TRUE);
        try {
            Map<String, String> settings = recording.getSettings();
            String asked = settings.get(PROVIDERS_KEY);
            if (asked == null) {
                return;
            }
            Set<String> providers = ProvidersSetting.names(asked);
            Map<String, String> changed = new HashMap<>(settings);
            // Settings that came inside the value (jcmd's commas) count as
            // the recording's own: before the providers' probes are enabled.
            ProvidersSetting.eventSettings(asked).forEach(changed::putIfAbsent);
            for (ProviderEvents events : candidates) {
                if (providers.contains(ProvidersSetting.ALL) || providers.contains(events.providerName())) {
                    for (String name : events.eventNames()) {
                        changed.putIfAbsent(name + "#enabled", "true");
                    }
                }
            }
            if (changed.size() != settings.size()) {
                // One change of settings for all the probes: JFR works out
                // every event type's settings again at each.
                recording.setSettings(changed);
            }
        } catch (RuntimeException stopped) {
            // The recording stopped or closed meanwhile: nothing to enable.
        } finally {
            Started.SWITCHING.set(Boolean.FALSE);
        }
    }
}
