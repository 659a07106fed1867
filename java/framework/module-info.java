/**
 * The tracing framework and the natives of the vetl library: providers
 * declared as annotated interfaces ({@code com.norv.tracing.dtrace}),
 * created, activated and queried through {@code norv.tracing.dtrace}.
 *
 * <p>Only those two packages are exported. The service interface of the
 * hosts that need Java to fire their probes
 * ({@code norv.tracing.dtrace.spi.ProbeFiring}) and the hosts' Java sides
 * stay inside: the build joins the users' jar's implementations of the
 * service into this module, compiled after the framework and against it, and
 * gives the module their {@code provides}; a host of another module would
 * need {@code --add-exports norv.tracing.dtrace/norv.tracing.dtrace.spi=<its module>}.
 *
 * <p>The library's natives are bound by the names of this module's classes
 * (JNI), and so are the hosts': the packages cannot be relocated, as a
 * shaded jar would, without breaking them. Loading a native needs native
 * access: on JDK 24 and later, {@code --enable-native-access=norv.tracing.dtrace}
 * (or {@code ALL-UNNAMED} on the class path) keeps the JVM from warning, and
 * from refusing where native access is denied.
 *
 * <p>{@code jdk.jfr}, for the probes as JFR events, is used where the
 * run-time image has it and the program resolves it (the class path,
 * {@code -XX:StartFlightRecording}, {@code --add-modules jdk.jfr}), and done
 * without where it does not. {@code jdk.unsupported} is required: its memory
 * access reads the probes' flags cheapest on JDK 17 to 21, where a program
 * launched as a named module would otherwise not resolve it and read them
 * through a buffer's view, at about twice the cost; every JDK has it, and
 * jlink adds it.
 */
module norv.tracing.dtrace {
    exports norv.tracing.dtrace;
    exports com.norv.tracing.dtrace;

    requires static jdk.jfr;
    requires jdk.unsupported;

    uses norv.tracing.dtrace.spi.ProbeFiring;
}
