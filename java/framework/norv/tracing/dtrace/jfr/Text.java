package norv.tracing.dtrace.jfr;

/**
 * The text of an argument that is neither a number nor a {@code String}: null
 * for null, else its {@link String#valueOf(Object)}, or, when that throws (a {@code toString}
 * that fails, or recurses until the stack overflows), the placeholder
 * {@code <String.valueOf failed: <class of what was thrown>>}. A probe call
 * never throws for its arguments' sake.
 */
final class Text {
    static final String FAILED = "<String.valueOf failed: ";

    private Text() {}

    static String of(Object argument) {
        if (argument == null) {
            return null;
        }
        try {
            return String.valueOf(argument);
        } catch (Throwable failed) {
            // Whatever toString threw, Error included, belongs to the argument,
            // not to the caller of the probe.
            return FAILED + failed.getClass().getName() + ">";
        }
    }
}
