package norv.tracing.dtrace.jfr;

/**
 * What writes the class file of a probe's event class, given by the framework,
 * whose class file writer this package does not reach. The class extends
 * {@code jdk.jfr.Event} and carries the annotations and fields the package
 * documentation gives, each field of the argument's own type (a number as
 * itself, anything else as its text); its one method besides the constructor
 * is {@value #FIRE}, static, whose parameters are the fields' types in order:
 * it makes an event, and where {@code shouldCommit()} is true sets the fields
 * and commits it. It names no class but the JDK's and
 * {@link ProbeAttributes}, so that it keeps nothing of a user's.
 */
public interface EventClassFiles {
    /** The name of the static method that records an event. */
    String FIRE = "fire";

    /** The class file of the probe's event class, named {@code internalName}. */
    byte[] write(String internalName, ProbeDescription probe);
}
