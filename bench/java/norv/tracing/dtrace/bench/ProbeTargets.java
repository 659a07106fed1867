package norv.tracing.dtrace.bench;

/** The targets of a probe call on the USDT host, as the benchmarks judge them. */
final class ProbeTargets {
    /** A disabled probe costs at most this many disabled logging guards. */
    static final double DISABLED = 2.0;
    /** Traced, a numbers probe within 10 % of C's, a string probe within 15 %. */
    static final double TRACED_NUMBERS = 1.10;
    static final double TRACED_TEXT = 1.15;
    /** Traced, the per-firing cost of 32 threads within 1.25 times that of one. */
    static final double THREADS = 1.25;

    private ProbeTargets() {}
}
