package com.norv.tracing.dtrace;

import java.lang.annotation.Documented;
import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/**
 * Stability and dependency attributes of the probes' names, declared on a provider
 * interface. Absent, they are {@code PRIVATE}, {@code PRIVATE} and
 * {@code UNKNOWN}.
 */
@Documented
@Retention(RetentionPolicy.RUNTIME)
@Target(ElementType.TYPE)
public @interface NameAttributes {
    /** The stability of the names. */
    StabilityLevel name() default StabilityLevel.PRIVATE;

    /** The stability of the data. */
    StabilityLevel data() default StabilityLevel.PRIVATE;

    /** What the attributes depend on. */
    DependencyClass dependency() default DependencyClass.UNKNOWN;
}
