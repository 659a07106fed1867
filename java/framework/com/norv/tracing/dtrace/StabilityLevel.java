package com.norv.tracing.dtrace;

/**
 * How stable a name or a piece of data that a provider publishes is, from
 * internal to the implementation up to an industry standard. The encodings are
 * those the host VM's tracing support receives.
 */
public enum StabilityLevel {
    INTERNAL(0),
    PRIVATE(1),
    OBSOLETE(2),
    EXTERNAL(3),
    UNSTABLE(4),
    EVOLVING(5),
    STABLE(6),
    STANDARD(7);

    private final int encoding;

    StabilityLevel(int encoding) {
        this.encoding = encoding;
    }

    /** The integer the host VM receives for this level. */
    public int getEncoding() {
        return encoding;
    }
}
