package norv.tracing.dtrace;

/** A sealed provider interface: no generated class may implement it. */
sealed interface SealedProbes permits SealedProbes.Only {
    void sealedProbe(int value);

    /** The one class the interface permits. */
    final class Only implements SealedProbes {
        @Override
        public void sealedProbe(int value) {}
    }
}
