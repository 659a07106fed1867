/**
 * A named application module that calls probes, for the benchmark of a
 * disabled probe in a named module; it exports nothing.
 */
module vetlbench.named {
    requires java.logging;
    requires norv.tracing.dtrace;
}
