package norv.tracing.dtrace;

/**
 * What records an activation's probes, as {@link Activation#backends()}
 * gives them.
 */
public enum Backend {
    /**
     * The host VM, through the vetl library: it holds the activation's
     * handle, and its tracers (USDT on the USDT host) enable probes.
     */
    HOST,

    /**
     * JDK Flight Recorder: every probe of the activation is a JFR event type,
     * enabled while a running recording enables it
     * ({@code norv.tracing.dtrace.jfr}).
     */
    JFR
}
