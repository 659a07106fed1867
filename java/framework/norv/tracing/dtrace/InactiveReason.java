package norv.tracing.dtrace;

/**
 * Why an {@link Activation} is not active, as {@link Activation#inactiveReason()}
 * gives it.
 */
public enum InactiveReason {
    /**
     * The vetl library is not loaded; {@link JVM#loadFailure()} says why. The
     * providers were checked but the host was never asked.
     */
    LIBRARY_NOT_LOADED,

    /** The library is loaded, but the host VM cannot trace; it was not asked to activate. */
    HOST_CANNOT_TRACE,

    /**
     * The host was asked and gave no handle: either it refused the activation
     * or its allocator had no memory for the records the library builds. The
     * library reports both as handle 0 and tells them apart no further.
     */
    HOST_REFUSED_OR_NO_MEMORY,

    /**
     * The host was asked and could not publish the providers, for what this
     * machine or process lacks: on the USDT host, an object that can be
     * loaded neither from its file nor from memory, or one more than the
     * process may hold. The host said why (the activation's
     * {@code toString} ends with it), and the framework logged it at
     * {@code WARNING}, once per reason.
     */
    HOST_COULD_NOT_PUBLISH,

    /** No provider was given; nothing was asked of the library or the host. */
    NO_PROVIDERS,

    /** The activation was active and has been closed. */
    CLOSED
}
