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
 */
package norv.tracing.dtrace;
