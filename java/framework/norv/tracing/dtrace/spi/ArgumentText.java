package norv.tracing.dtrace.spi;

/**
 * The text of a probe's object argument, as tracers and recorders get it:
 * {@link String#valueOf(Object)}, or, where that fails (the object's
 * {@code toString} throws, recurses or runs out of memory), a placeholder
 * that names the failure, {@code <toString threw java.lang.IllegalStateException>}:
 * tracing never changes what the program does, so a probe call never throws
 * for its arguments.
 */
public final class ArgumentText {
    private static final String FAILED = "<toString failed>";

    private ArgumentText() {}

    /** The argument's text; null for null. */
    public static String of(Object argument) {
        if (argument == null || argument instanceof String) {
            return (String) argument;
        }
        try {
            return String.valueOf(argument);
        } catch (Throwable failure) {
            try {
                return "<toString threw " + failure.getClass().getName() + ">";
            } catch (Throwable again) {
                return FAILED;  // no memory even for the placeholder
            }
        }
    }
}
