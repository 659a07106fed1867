/**
 * The annotations that declare a provider interface
 * ({@link com.norv.tracing.dtrace.ProviderName},
 * {@link com.norv.tracing.dtrace.ProbeName},
 * {@link com.norv.tracing.dtrace.FunctionName} and the five attribute groups
 * such as {@link com.norv.tracing.dtrace.ProviderAttributes}) and the enums of
 * their values ({@link com.norv.tracing.dtrace.StabilityLevel},
 * {@link com.norv.tracing.dtrace.DependencyClass}).
 *
 * <h2>Why two packages</h2>
 *
 * <p>The framework that reads these annotations, creates providers and
 * activates them is in {@code norv.tracing.dtrace}. The split is fixed by the
 * native library: while it reads a provider it finds the five attribute
 * annotation types by their full names and calls methods whose JNI signatures
 * name {@code StabilityLevel} and {@code DependencyClass} of this package, and
 * it binds its natives to {@code norv.tracing.dtrace.JVM}. Neither package can move, so
 * the annotations stay here and the rest stays there.
 */
package com.norv.tracing.dtrace;
