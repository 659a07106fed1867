package norv.tracing.dtrace;

import java.lang.ref.Cleaner;
import java.lang.reflect.Method;
import java.util.Arrays;
import java.util.Collections;
import java.util.EnumSet;
import java.util.List;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Consumer;
import norv.tracing.dtrace.spi.LoaderFreeActions;
import norv.tracing.dtrace.spi.ProbeFiring;

/**
 * Providers registered with the host VM under a module name, from
 * {@link Tracing#activate}. Closing withdraws them; closing again does nothing.
 *
 * <p>An activation is active from its creation until it is closed, unless it
 * was given no provider, the library was not loaded, the host could not trace,
 * the host gave no handle or could not publish the providers: then it is
 * inactive from the start, and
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
 * firing service publishes them ({@link ProbeFiring#sites}), else asked of
 * the library. Closing first makes every probe of the activation read
 * disabled, then withdraws the providers from the host.
 *
 * <p>JDK Flight Recorder holds the providers too, whether the host does or
 * not: every probe becomes a JFR event type ({@code norv.tracing.dtrace.jfr};
 * at activation where JFR's recorder runs, else when it starts), and a probe
 * is also enabled while a running recording enables its event. So where the
 * library or a tracing host is missing, the activation is inactive for the
 * host, yet its probes are recorded by JFR. {@link #backends()} says which of
 * the two hold the activation; closing unregisters the event types as well.
 */
public final class Activation implements AutoCloseable {
    private final String moduleName;
    private final List<DTraceProvider> providers;
    // The host's handle while active, 0 once closed or never active; taking it
    // atomically lets exactly one close hand it back.
    private final AtomicLong handle;
    // Why the activation never became active, and the host's words for it
    // where it gave any; null when it did.
    private final InactiveReason neverActive;
    private final String hostsWords;
    // Disposes the handle once, at close or after collection; null when never
    // active.
    private final Cleaner.Cleanable disposal;
    // By provider: its gate in this activation, and the state of the
    // provider object that reads it (null where none does).
    private final WithdrawableGate[] gates;
    private final ProviderState[] states;
    private final ProbeHandles handles;
    // Whether JFR holds the activation: set when every provider registered
    // with it, cleared by the disposal.
    private final AtomicBoolean recorded;

    /** An activation holding the host's handle, or never active for the reason given. */
    Activation(String moduleName, DTraceProvider[] providers, long handle, InactiveReason neverActive,
            String hostsWords) {
        this.moduleName = moduleName;
        this.providers = Collections.unmodifiableList(Arrays.asList(providers.clone()));
        this.handle = new AtomicLong(handle);
        this.neverActive = neverActive;
        this.hostsWords = hostsWords;
        ProbeFiring firing = handle != 0 ? FiringService.get() : null;
        ProbeRecorder[] recorders = providers.length > 0 ? JfrRecorder.registerAll(moduleName, providers)
                : new ProbeRecorder[0];
        recorded = new AtomicBoolean(recorders.length > 0 && recorders[0] != null);
        gates = new WithdrawableGate[providers.length];
        states = new ProviderState[providers.length];
        try {
            for (int index = 0; index < providers.length; index++) {
                HostSide host = handle != 0 ? HostSide.of(firing, handle, index, providers[index].getProbes())
                        : null;
                ProbeGate activated = host != null || recorders[index] != null
                        ? FlagsClassDefiner.define(host, recorders[index])
                        : ProbeGate.CLOSED;
                gates[index] = new WithdrawableGate(activated, recorders[index]);
            }
        } catch (RuntimeException | Error unusable) {
            for (ProbeRecorder recorder : recorders) {
                if (recorder != null) {
                    recorder.close();
                }
            }
            throw unusable;
        }
        handles = new ProbeHandles(this, this.providers, gates);
        if (handle == 0 && !recorded.get()) {
            disposal = null;
            return;
        }
        // Held by the cleaner through JDK classes alone: an application that
        // keeps its activation in a static and is undeployed leaves its loader
        // unreachable, and the activation goes with it (the host withdraws
        // the handles of a copy it finds collected, and JFR's side
        // unregisters its types).
        disposal = LoaderFreeActions.register(LoaderFreeActions.cleaner(), this,
                new Disposal(this.handle, recorded, gates), null);
        for (int index = 0; index < providers.length; index++) {
            DTraceProvider provider = providers[index];
            provider.liveActivations.add(this);
            // Without a firing service or a recorder a probe call has nothing
            // to do, so the provider object keeps its closed gate.
            ProviderState state = provider.state;
            if ((firing != null || recorders[index] != null) && state != null
                    && state.probeCount() == provider.getProbes().length) {
                states[index] = state;
                state.attach(gates[index].gate());
            }
        }
    }

    /**
     * Hands the handle back. It holds the handle's cell and the gates alone:
     * referring to the activation would keep it reachable for ever. The gates
     * close before the host is told, so that from then on nothing new
     * reads the host's flags; a read already under way reads memory the host
     * keeps mapped until the flags class that reads it is collected.
     */
    private static final class Disposal implements Runnable {
        private final AtomicLong handle;
        private final AtomicBoolean recorded;
        private final WithdrawableGate[] gates;

        Disposal(AtomicLong handle, AtomicBoolean recorded, WithdrawableGate[] gates) {
            this.handle = handle;
            this.recorded = recorded;
            this.gates = gates;
        }

        @Override
        public void run() {
            long active = handle.getAndSet(0);
            boolean wasRecorded = recorded.getAndSet(false);
            if (active != 0 || wasRecorded) {
                for (WithdrawableGate gate : gates) {
                    gate.withdraw();
                }
            }
            if (active != 0) {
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

    /**
     * Which backends hold the activation now: {@link Backend#HOST} while the
     * host does ({@link #isActive()}), {@link Backend#JFR} while JDK Flight
     * Recorder does (every provider of the activation an event type of its;
     * not where the JVM has no {@code jdk.jfr} or the system property
     * {@code norv.tracing.dtrace.jfr} is {@code off}); empty once closed, or
     * when neither ever did. A copy.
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

    /** The host's handle for this activation; 0 when it is not active. */
    public long getHandle() {
        return handle.get();
    }

    /**
     * Whether the host has the probe of this method enabled in this
     * activation; false while the activation is not active, or for a null
     * method. The method is a probe method of one of this activation's
     * providers: the interface's, or the same method of the provider's own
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
        for (Probe probe : handles.of(method)) {
            if (probe.isEnabled()) {
                return true;
            }
        }
        return false;
    }

    /**
     * Whether the host has this probe enabled, as {@link #isEnabled(Method)}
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
        return handles.of(Objects.requireNonNull(method, "method")).get(0);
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
        return handles.of(provider, functionName, probeName);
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
    public <T> Probe probe(T provider, Consumer<? super T> call) {
        Objects.requireNonNull(provider, "provider");
        Objects.requireNonNull(call, "call");
        return handles.of(provider, call);
    }

    /**
     * Withdraws the providers from the host; does nothing when not active.
     * Every probe of the activation reads disabled before the host is told.
     */
    @Override
    public void close() {
        if (disposal == null) {
            return;
        }
        for (int index = 0; index < states.length; index++) {
            providers.get(index).liveActivations.remove(this);
            if (states[index] != null) {
                states[index].detach(gates[index].gate());
            }
        }
        disposal.clean();
    }

    @Override
    public String toString() {
        long active = handle.get();
        String state = active != 0 ? "handle " + active
                : "inactive: " + inactiveReason() + (hostsWords != null ? " (" + hostsWords + ")" : "");
        return "Activation[" + moduleName + ", " + state + ", " + providers + "]";
    }
}
