/**
 * The tracing framework: declaring providers ({@link norv.tracing.dtrace.Tracing},
 * {@link norv.tracing.dtrace.DTraceProvider}, {@link norv.tracing.dtrace.DTraceProbe},
 * {@link norv.tracing.dtrace.Attributes}), activating them
 * ({@link norv.tracing.dtrace.Activation}), defining classes from bytes
 * ({@link norv.tracing.dtrace.ClassDefiner}), and the natives of the vetl
 * library ({@link norv.tracing.dtrace.JVM}).
 *
 * <h2>Why two packages</h2>
 *
 * <p>The annotations that declare a provider and the enums of its attributes
 * live in {@code com.norv.tracing.dtrace}; everything else lives here. The
 * split is not a layering to learn from: it is fixed by the native library.
 * Its natives are bound to the class {@code norv.tracing.dtrace.JVM} by their
 * exported JNI names; while it reads a provider it calls methods whose JNI
 * signatures name {@code norv.tracing.dtrace.DTraceProbe},
 * {@code com.norv.tracing.dtrace.StabilityLevel} and
 * {@code com.norv.tracing.dtrace.DependencyClass}, and it finds the five
 * attribute annotation types by their full names. Moving any of these classes
 * would break the library, so neither package can absorb the other.
 *
 * <h2>A probe's flag, from the host to a probe method</h2>
 *
 * <p>On the USDT host a probe's flag is its semaphore, a 16-bit word in the
 * object the host loaded, which a tracer raises when it attaches. The host's
 * firing service gives the framework a <em>view</em> of those words, a direct
 * buffer ({@link norv.tracing.dtrace.spi.ProviderSites#flags()}), with each
 * probe's offset in it. For each provider of an activation, {@code HostSide}
 * turns the view into one read per probe ({@code FlagReads}), and
 * {@code FlagsClassDefiner} defines a hidden <em>flags class</em> (VM-anonymous
 * on JDK 11) from
 * {@code FlagsClassTemplate}, whose constants are those reads and JFR's byte
 * per probe; its instance is the activation's {@link norv.tracing.dtrace.ProbeGate}
 * for that provider, held for its probe handles in a {@code WithdrawableGate}
 * that closes at withdrawal. {@link norv.tracing.dtrace.ProviderState}
 * publishes the gate (the union of several, a {@code UnionGate}, while the
 * provider is in more than one activation) to the generated provider's
 * field {@code gate}, and each probe method asks it {@code isRaised(index)}
 * with a constant index, which the JIT reduces to the one load of the
 * semaphore:
 * <pre>
 *  host object       view                flags class (hidden)     generated provider
 *  +-----------+     +---------------+   +--------------------+   +------------------+
 *  | semaphore |----&gt;| direct buffer |--&gt;| a read per probe,  |&lt;--| gate.isRaised(3) |
 *  | (16 bits) |     | of the words  |   | JFR's byte besides |   | gate.fire(3, ..) |
 *  +-----------+     +---------------+   +--------------------+   +------------------+
 *  raised by a       ProviderSites;      a ProbeGate, from        its field gate, set
 *  tracer            read by HostSide    FlagsClassDefiner        by ProviderState
 * </pre>
 * Where the host publishes no view, {@code HostSide}'s reads ask the library
 * instead; without an activation the gate is {@code ProbeGate.CLOSED}.
 */
package norv.tracing.dtrace;
