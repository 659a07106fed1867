package norv.tracing.dtrace;

import java.util.Objects;

/**
 * The superclass of the provider classes that {@link Tracing#newProvider}
 * generates: each probe method reads {@link #gate} once, asks it whether its
 * probe is raised, and fires it only then. Public because the generated
 * classes live in their interfaces' packages; there is no way for other code
 * to make one.
 *
 * <p>{@code equals} and {@code hashCode} are identity; {@code toString}
 * describes the provider.
 */
public abstract class GeneratedProvider {
    /**
     * The gate of the provider's current activation, swapped as it is
     * activated and closed. Volatile, so that a compiled loop that calls a
     * probe sees an activation come and go.
     */
    protected volatile ProbeGate gate = ProbeGate.CLOSED;

    private final ProviderState state;

    /** @throws NullPointerException always for other code, which has no state to give */
    protected GeneratedProvider(ProviderState state) {
        this.state = Objects.requireNonNull(state, "state");
        state.publishTo(this);
    }

    final ProviderState state() {
        return state;
    }

    @Override
    public final String toString() {
        return state.toString();
    }
}
