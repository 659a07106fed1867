package com.norv.tracing.dtrace;

/**
 * What an attribute's meaning depends on, from nothing known up to every
 * platform alike. The encodings are those the host VM's tracing support
 * receives.
 */
public enum DependencyClass {
    UNKNOWN(0),
    CPU(1),
    PLATFORM(2),
    GROUP(3),
    ISA(4),
    COMMON(5);

    private final int encoding;

    DependencyClass(int encoding) {
        this.encoding = encoding;
    }

    /** The integer the host VM receives for this class. */
    public int getEncoding() {
        return encoding;
    }
}
