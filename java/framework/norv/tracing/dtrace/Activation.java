package norv.tracing.dtrace;

import java.lang.ref.Cleaner;
import java.lang.reflect.Method;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Providers registered with the host VM under a module name, from
 * {@link Tracing#activate}. Closing withdraws them; closing again does nothing.
 *
 * <p>An activation is active from its creation until it is closed, unless it
 * was given no provider, the library was not loaded, the host could not trace
 * or the host gave no handle: then it is inactive from the start, and
 * {@link #inactiveReason()} says which. While it is not active every probe
 * reports disabled. Any thread may query and close it; a query that races with
 * {@link #close()} may give the answer from before the close.
 *
 * <p>An active activation that is never closed is withdrawn once neither it
 * nor any of its providers can be reached any more: each provider keeps its
 * live activations reachable, so that probes stay registered while their
 * provider is in use, and a {@link Cleaner} hands the handle back after the
 * last of them is collected.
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

    /** An activation holding the host's handle, or never active for the reason given. */
    Activation(String moduleName, DTraceProvider[] providers, long handle, InactiveReason neverActive) {
        this.moduleName = moduleName;
        this.providers = Collections.unmodifiableList(Arrays.asList(providers.clone()));
        this.handle = new AtomicLong(handle);
        this.neverActive = neverActive;
        if (handle == 0) {
            disposal = null;
            return;
        }
        disposal = Disposals.CLEANER.register(this, new Disposal(this.handle));
        for (DTraceProvider provider : this.providers) {
            provider.liveActivations.add(this);
        }
    }

    /** The cleaner's thread starts with the first active activation. */
    private static final class Disposals {
        static final Cleaner CLEANER = Cleaner.create();
    }

    /**
     * Hands the handle back. It holds the handle's cell alone: referring to
     * the activation would keep it reachable for ever.
     */
    private static final class Disposal implements Runnable {
        private final AtomicLong handle;

        Disposal(AtomicLong handle) {
            this.handle = handle;
        }

        @Override
        public void run() {
            long active = handle.getAndSet(0);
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

    /** The host's handle for this activation; 0 when it is not active. */
    public long getHandle() {
        return handle.get();
    }

    /**
     * Whether the host has the probe of this provider method enabled; false
     * while the activation is not active, or for a null method.
     */
    public boolean isEnabled(Method method) {
        return method != null && isActive() && JVM.isEnabled0(method);
    }

    /** Whether the host has this probe enabled, as {@link #isEnabled(Method)}. */
    public boolean isEnabled(DTraceProbe probe) {
        return probe != null && isEnabled(probe.getMethod());
    }

    /** Withdraws the providers from the host; does nothing when not active. */
    @Override
    public void close() {
        if (disposal == null) {
            return;
        }
        for (DTraceProvider provider : providers) {
            provider.liveActivations.remove(this);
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
