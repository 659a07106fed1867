package jdk.jfr.internal;

import java.util.Set;

/**
 * What javac needs of JDK 11's superclass of {@code jdk.jfr.SettingControl}
 * to compile a setting for release 11, which does not carry it: the methods
 * a setting implements. Only read by javac; the JDK has its own.
 */
public abstract class Control {
    /** The value that satisfies all of them. */
    public abstract String combine(Set<String> values);

    /** Takes the value in force. */
    public abstract void setValue(String value);

    /** The value in force. */
    public abstract String getValue();
}
