package norv.tracing.dtrace;

/** A package-private provider interface. */
interface PackagePrivateProbes {
    void hidden(short value, Object other);
}
