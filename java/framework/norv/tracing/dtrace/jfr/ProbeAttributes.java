package norv.tracing.dtrace.jfr;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;
import jdk.jfr.Description;
import jdk.jfr.Label;
import jdk.jfr.MetadataDefinition;
import jdk.jfr.Name;

/**
 * The stability and dependency attributes of a probe's provider, on the JFR
 * event type of the probe: one element per attribute group, each
 * {@code <name stability>/<data stability>/<dependency class>} in the
 * constants' names, as {@code EVOLVING/EVOLVING/COMMON}. JFR keeps it in a
 * recording's metadata ({@code jfr metadata}, {@code EventType.getAnnotation}
 * and the consumer API's {@code getAnnotationElements()}); it is never put on
 * classes.
 */
@MetadataDefinition
@Name("norv.tracing.dtrace.ProbeAttributes")
@Label("Probe Attributes")
@Description("Stability and dependency of the provider's names and data, by group: name/data/dependency")
@Retention(RetentionPolicy.RUNTIME)
@Target(ElementType.TYPE)
public @interface ProbeAttributes {
    /** The provider group ({@code @ProviderAttributes}). */
    String provider();

    /** The module group ({@code @ModuleAttributes}). */
    String module();

    /** The function group ({@code @FunctionAttributes}). */
    String function();

    /** The name group ({@code @NameAttributes}). */
    String name();

    /** The arguments group ({@code @ArgsAttributes}). */
    String args();
}
