package norv.tracing.dtrace.jfr;

import java.util.Arrays;
import java.util.Set;
import java.util.TreeSet;
import java.util.regex.Pattern;
import jdk.jfr.SettingControl;

/**
 * The setting {@value ProviderSwitch#PROVIDERS} of {@link ProviderSwitch}. JFR
 * calls {@link #setValue} whenever the settings of a recording that has it
 * change, running or not; the framework then reads each running recording's
 * own value, since the combined one does not say which recording asked.
 * Public for JFR; there is nothing here for programs.
 */
public final class ProvidersSetting extends SettingControl {
    /** What separates provider names in the setting's value. */
    static final Pattern SEPARATOR = Pattern.compile("[,\\s]+");

    /** Every provider. */
    static final String ALL = "*";

    // Set once the framework listens: JFR may call setValue before, and must
    // not wait for the framework's own start, which waits for JFR.
    static volatile Runnable onChange;

    private volatile String value = "";

    /** For JFR. */
    public ProvidersSetting() {}

    /** The names of all the values, each once, in order. */
    @Override
    public String combine(Set<String> values) {
        Set<String> names = new TreeSet<>();
        for (String each : values) {
            names.addAll(names(each));
        }
        return String.join(",", names);
    }

    @Override
    public void setValue(String value) {
        this.value = value == null ? "" : value;
        Runnable listener = onChange;
        if (listener != null) {
            listener.run();
        }
    }

    @Override
    public String getValue() {
        return value;
    }

    /** The provider names of one value; empty for null. */
    static Set<String> names(String value) {
        Set<String> names = new TreeSet<>();
        if (value != null) {
            names.addAll(Arrays.asList(SEPARATOR.split(value.trim())));
            names.remove("");
        }
        return names;
    }
}
