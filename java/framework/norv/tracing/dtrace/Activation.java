package norv.tracing.dtrace;

import java.lang.ref.Cleaner;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Consumer;
import norv.tracing.dtrace.jfr.ProviderEvents;
import norv.tracing.dtrace.spi.ProbeFiring;
import norv.tracing.dtrace.spi.SemaphoreView;

/**
 * Providers registered with the host VM under a module name, from
 * {@link Tracing#activate}. Closing withdraws them; closing again does nothing.
 *
 * <p>An activation is active from its creation until it is closed, unless it
 * was given no provider, the library was not loaded, the host could not trace
 * or the host gave no handle: then it is inactive from the start, and
 * {@link #inactiveReason()} says which. While it is not active no probe is
 * enabled by the host (JFR may still enable it, below). Any thread may query
 * and close it; a query that races with {@link #close()} may give the answer
 * from before the close.
 *
 * <p>An active activation that is never closed is withdrawn once neither it
 * nor any of its providers can be reached any more: each provider keeps its
 * live activations reachable, so that probes stay registered while their
 * provider is in use, and a {@link Cleaner} hands the handle back after the
 * last of them is collected.
 *
 * <p>Whether a probe is enabled is read from the host's flags where the host's
 * firing service exposes them to Java ({@link ProbeFiring#semaphores}), else
 * asked of the library. Closing first makes every probe of the activation
 * read disabled, then withdraws the providers from the host.
 *
 * <p>JDK Flight Recorder holds the providers too, whether the host does or
 * not: every probe becomes a JFR event type ({@link norv.tracing.dtrace.jfr};
 * at activation where JFR's recorder runs, else when it starts), and a probe
 * is also enabled while a running recording enables its event. So where the
 * library or a tracing host is missing, the activation is inactive for the
 * host, yet its probes are recorded by JFR. {@link #backends()} says which of the two hold the
 * activation; closing unregisters the event types as well.
 */
public final class Activation implements AutoCloseable {
    private final String moduleName;
    private final List<DTraceProvider> providers;
    // The host's handle while active, 0 once closed or never active; taking it
    // atomically lets exactly one close hand it back.
    private final AtomicLong handle;
    // Why the activation never became active; null when it did.
    private final InactiveReason neverActive;
    // Disposes the handle once, at close or after collection; null when never
    // active.
    private final Cleaner.Cleanable disposal;
    // By provider: the flags of its probes, and a handle for each probe in
    // the order the host was given them.
    private final FlagCell[] cells;
    private final Probe[][] probes;
    private final Map<Method, List<Probe>> byMethod = new HashMap<>();
    // The providers' gates that share this activation's flags.
    private final ProbeGate[] gates;
    // By provider: its JFR events, all null when JFR does not hold the
    // activation; whether it still does, cleared by the disposal.
    private final ProviderEvents[] events;
    private final AtomicBoolean recorded;

    /** An activation holding the host's handle, or never active for the reason given. */
    Activation(String moduleName, DTraceProvider[] providers, long handle, InactiveReason neverActive) {
        this.moduleName = moduleName;
        this.providers = Collections.unmodifiableList(Arrays.asList(providers.clone()));
        this.handle = new AtomicLong(handle);
        this.neverActive = neverActive;
        ProbeFiring firing = handle != 0 ? FiringService.get() : null;
        events = recorded(moduleName, providers);
        recorded = new AtomicBoolean(events.length > 0 && events[0] != null);
        cells = new FlagCell[providers.length];
        probes = new Probe[providers.length][];
        gates = new ProbeGate[providers.length];
        int[] counts = new int[providers.length];
        for (int index = 0; index < providers.length; index++) {
            DTraceProbe[] described = providers[index].getProbes();
            counts[index] = described.length;
            cells[index] = new FlagCell(handle == 0 ? ProbeFlags.clear(described.length)
                    : flagsOf(firing, handle, index, described), handle != 0, events[index]);
            probes[index] = new Probe[described.length];
            for (int probe = 0; probe < described.length; probe++) {
                probes[index][probe] = new Probe(this, described[probe], cells[index], probe);
                byMethod.computeIfAbsent(described[probe].getMethod(), method -> new ArrayList<>(1))
                        .add(probes[index][probe]);
            }
        }
        if (handle == 0 && !recorded.get()) {
            disposal = null;
            return;
        }
        disposal = Disposals.CLEANER.register(this, new Disposal(this.handle, cells, counts, events, recorded));
        for (int index = 0; index < providers.length; index++) {
            DTraceProvider provider = providers[index];
            provider.liveActivations.add(this);
            // Without a firing service or JFR a probe call has nothing to do,
            // so its gate stays clear.
            ProbeGate gate = provider.gate;
            if ((firing != null || events[index] != null) && gate != null && gate.probeCount() == counts[index]) {
                gates[index] = gate;
                gate.attach(cells[index]);
            }
        }
    }

    /**
     * The JFR events of each provider, or all null when JFR cannot hold every
     * one of them: JFR holds all of an activation's providers or none. An
     * exception of a provider's reaches the caller, with nothing registered.
     */
    private static ProviderEvents[] recorded(String moduleName, DTraceProvider[] providers) {
        ProviderEvents[] events = new ProviderEvents[providers.length];
        boolean complete = true;
        try {
            for (int index = 0; index < providers.length && complete; index++) {
                events[index] = ProviderEvents.register(moduleName, providers[index]);
                complete = events[index] != null;
            }
        } catch (RuntimeException | Error unread) {
            close(events);
            throw unread;
        }
        if (!complete) {
            close(events);
            Arrays.fill(events, null);
        }
        return events;
    }

    private static void close(ProviderEvents[] events) {
        for (ProviderEvents each : events) {
            if (each != null) {
                each.close();
            }
        }
    }

    private static ProbeFlags flagsOf(ProbeFiring firing, long handle, int provider, DTraceProbe[] described) {
        SemaphoreView view = null;
        if (firing != null) {
            try {
                view = firing.semaphores(handle, provider, described.length);
            } catch (RuntimeException unusable) {
                // A broken view must not break activation: the library answers instead.
            }
        }
        if (view != null && view.offsets().length == described.length) {
            return ProbeFlags.ofView(view.words(), view.offsets());
        }
        Method[] methods = new Method[described.length];
        for (int probe = 0; probe < described.length; probe++) {
            methods[probe] = described[probe].getMethod();
        }
        return ProbeFlags.ofLibrary(methods);
    }

    /** The cleaner's thread starts with the first active activation. */
    private static final class Disposals {
        static final Cleaner CLEANER = Cleaner.create();
    }

    /**
     * Unregisters the JFR events and hands the handle back. It holds the
     * handle's cell, the flags and the events alone: referring to the
     * activation would keep it reachable for ever. The flags read clear
     * before the host is told, so that from then on nothing new reads the
     * host's view; a read already under way reads memory the host keeps
     * mapped until the view is collected.
     */
    private static final class Disposal implements Runnable {
        private final AtomicLong handle;
        private final FlagCell[] cells;
        private final int[] counts;
        private final ProviderEvents[] events;
        private final AtomicBoolean recorded;

        Disposal(AtomicLong handle, FlagCell[] cells, int[] counts, ProviderEvents[] events, AtomicBoolean recorded) {
            this.handle = handle;
            this.cells = cells;
            this.counts = counts;
            this.events = events;
            this.recorded = recorded;
        }

        @Override
        public void run() {
            if (recorded.getAndSet(false)) {
                close(events);
            }
            long active = handle.getAndSet(0);
            if (active != 0) {
                for (int index = 0; index < cells.length; index++) {
                    cells[index].clear(counts[index]);
                }
                JVM.dispose0(active);
            }
        }
    }

    /** The module name the providers were activated under. */
    public String getModuleName() {
        return moduleName;
    }

    /** The providers, as the host was given them, in order. */
    public List<DTraceProvider> getProviders() {
        return providers;
    }

    /** Whether the host holds this activation now. */
    public boolean isActive() {
        return handle.get() != 0;
    }

    /**
     * What holds this activation's providers now: {@link Backend#HOST} while
     * the host does ({@link #isActive()}), {@link Backend#JFR} while JFR
     * does (from activation, wherever the JVM has JFR, unless the system
     * property {@code norv.tracing.dtrace.jfr} is {@code off}); empty once
     * closed, or when neither ever did. A copy.
     */
    public Set<Backend> backends() {
        Set<Backend> backends = EnumSet.noneOf(Backend.class);
        if (isActive()) {
            backends.add(Backend.HOST);
        }
        if (recorded.get()) {
            backends.add(Backend.JFR);
        }
        return backends;
    }

    /**
     * Why the activation is not active: the reason it never was, or
     * {@link InactiveReason#CLOSED} once an active one has been closed; null
     * while it is active.
     */
    public InactiveReason inactiveReason() {
        if (isActive()) {
            return null;
        }
        return neverActive != null ? neverActive : InactiveReason.CLOSED;
    }

    /** The host's handle for this activation; 0 when it is not active. */
    public long getHandle() {
        return handle.get();
    }

    /**
     * Whether the host, or a JFR recording, has the probe of this method
     * enabled in this activation; false once the activation is closed, or
     * for a null method. The method is a probe method of one of this
     * activation's providers: the interface's, or the same method of the provider's own
     * class (what {@code provider.getClass().getMethod(...)} gives), which
     * stands for it.
     *
     * @throws IllegalArgumentException when the method is not a probe method
     *         of this activation's providers
     */
    public boolean isEnabled(Method method) {
        if (method == null) {
            return false;
        }
        for (Probe probe : probesOf(method)) {
            if (probe.isEnabled()) {
                return true;
            }
        }
        return false;
    }

    /**
     * Whether the host or JFR has this probe enabled, as {@link #isEnabled(Method)}
     * for its method; false for null.
     */
    public boolean isEnabled(DTraceProbe probe) {
        return probe != null && isEnabled(probe.getMethod());
    }

    /**
     * The handle of the probe of this provider method, as
     * {@link #isEnabled(Method)} finds it; when providers of this activation
     * share the method, the first provider's.
     *
     * @throws NullPointerException when the method is null
     * @throws IllegalArgumentException when the method is not a probe method
     *         of this activation's providers
     */
    public Probe probe(Method method) {
        return probesOf(Objects.requireNonNull(method, "method")).get(0);
    }

    /**
     * The handle of a provider's probe by its probe name, when no other probe
     * of the provider has that name.
     *
     * @param provider a provider of this activation: from
     *        {@link Tracing#newProvider}, or the {@link DTraceProvider} it was
     *        activated with
     * @throws NullPointerException when an argument is null
     * @throws IllegalArgumentException when the provider is not one of this
     *         activation's, it has no probe of that name, or several (then
     *         name the function too)
     */
    public Probe probe(Object provider, String probeName) {
        return probe(provider, null, Objects.requireNonNull(probeName, "probeName"));
    }

    /**
     * The handle of a provider's probe by its function and probe names, as
     * {@link #probe(Object, String)}; the function of a probe without one is
     * the empty string.
     */
    public Probe probe(Object provider, String functionName, String probeName) {
        Objects.requireNonNull(provider, "provider");
        Objects.requireNonNull(probeName, "probeName");
        DTraceProvider description =
                provider instanceof DTraceProvider ? (DTraceProvider) provider : Tracing.providerOf(provider);
        int index = -1;
        for (int candidate = 0; candidate < providers.size() && index < 0; candidate++) {
            index = providers.get(candidate) == description ? candidate : -1;
        }
        if (index < 0) {
            throw new IllegalArgumentException(description.getProviderName() + " is not a provider of " + this);
        }
        Probe found = null;
        List<String> named = new ArrayList<>();
        for (Probe probe : probes[index]) {
            DTraceProbe described = probe.getProbe();
            named.add(described.toString());
            if (described.getProbeName().equals(probeName)
                    && (functionName == null || described.getFunctionName().equals(functionName))) {
                if (found != null) {
                    throw new IllegalArgumentException(description.getProviderName() + " has several probes named "
                            + probeName + " (" + found.getProbe() + " and " + described + "); name the function too");
                }
                found = probe;
            }
        }
        if (found == null) {
            throw new IllegalArgumentException(description.getProviderName() + " has no probe "
                    + (functionName == null ? "named " + probeName : functionName + ":" + probeName)
                    + "; its probes are " + named);
        }
        return found;
    }

    /**
     * The handle of the probe whose method {@code call} calls on the
     * provider, as in {@code activation.probe(probes, p -> p.orderStart(0))}:
     * the call is made once on a stand-in that records it, never on the
     * provider, so it fires nothing and its arguments do not matter.
     *
     * @param provider a provider of this activation from
     *        {@link Tracing#newProvider}
     * @throws NullPointerException when an argument is null
     * @throws IllegalArgumentException when the provider is not one of this
     *         activation's, or the call calls no probe method of it, or more
     *         than one
     */
    @SuppressWarnings("unchecked")
    public <T> Probe probe(T provider, Consumer<? super T> call) {
        Objects.requireNonNull(provider, "provider");
        Objects.requireNonNull(call, "call");
        DTraceProvider description = Tracing.providerOf(provider);
        Class<?>[] interfaces = provider.getClass().getInterfaces();
        List<Method> called = new ArrayList<>();
        Object recorder = Proxy.newProxyInstance(interfaces[0].getClassLoader(), interfaces, (self, method, args) -> {
            if (method.getDeclaringClass() == Object.class) {
                return method.getName().equals("equals") ? self == args[0]
                        : method.getName().equals("hashCode") ? 0 : "a recorder of probe calls";
            }
            called.add(method);
            return null;
        });
        call.accept((T) recorder);
        if (called.size() != 1) {
            throw new IllegalArgumentException("the call must call one probe method of "
                    + description.getProviderName() + ", and it called " + called);
        }
        for (Probe probe : probesOf(called.get(0))) {
            if (isOf(probe, description)) {
                return probe;
            }
        }
        throw new IllegalArgumentException(description.getProviderName() + " is not a provider of " + this);
    }

    private boolean isOf(Probe probe, DTraceProvider description) {
        int index = providers.indexOf(description);
        return index >= 0 && Arrays.asList(probes[index]).contains(probe);
    }

    // The handles of a probe method; a provider class's own method stands for
    // the interface method it implements.
    private List<Probe> probesOf(Method method) {
        List<Probe> found = byMethod.get(method);
        if (found != null) {
            return found;
        }
        Class<?> declaring = method.getDeclaringClass();
        if (Proxy.isProxyClass(declaring) || GeneratedProviders.isGenerated(declaring)) {
            for (Map.Entry<Method, List<Probe>> candidate : byMethod.entrySet()) {
                Method probeMethod = candidate.getKey();
                if (probeMethod.getName().equals(method.getName())
                        && probeMethod.getDeclaringClass().isAssignableFrom(declaring)
                        && Arrays.equals(probeMethod.getParameterTypes(), method.getParameterTypes())) {
                    return candidate.getValue();
                }
            }
        }
        throw new IllegalArgumentException(method + " is not a probe method of the providers of " + this);
    }

    /**
     * Withdraws the providers from the host and unregisters their JFR
     * events; does nothing when neither holds them. Every probe of the
     * activation reads disabled before the host is told.
     */
    @Override
    public void close() {
        if (disposal == null) {
            return;
        }
        for (int index = 0; index < gates.length; index++) {
            providers.get(index).liveActivations.remove(this);
            if (gates[index] != null) {
                gates[index].detach(cells[index]);
            }
        }
        disposal.clean();
    }

    @Override
    public String toString() {
        long active = handle.get();
        String state = active != 0 ? "handle " + active : "inactive: " + inactiveReason();
        return "Activation[" + moduleName + ", " + state + ", " + providers + "]";
    }
}
