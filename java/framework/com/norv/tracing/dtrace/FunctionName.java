package com.norv.tracing.dtrace;

import java.lang.annotation.Documented;
import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/**
 * The function part of the description of the probe that a method of a
 * provider interface declares. Absent, the function is empty, which leaves
 * the probe matched by provider, module and name alone.
 */
@Documented
@Retention(RetentionPolicy.RUNTIME)
@Target(ElementType.METHOD)
public @interface FunctionName {
    /** The function name; may be empty. */
    String value();
}
