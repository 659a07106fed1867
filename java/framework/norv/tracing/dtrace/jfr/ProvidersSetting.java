package norv.tracing.dtrace.jfr;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.ConcurrentHashMap;
import java.util.regex.Matcher;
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

    /** What starts an event's setting among the names, as on JFR's command lines. */
    private static final String SETTING_MARK = "+";
    private static final Pattern EVENT_SETTING = Pattern.compile("\\+([^#=]+#[^#=]+)=(.*)");
    // The framework's logger, that of norv.tracing.dtrace's own report.
    private static final String FRAMEWORK_LOGGER = "norv.tracing.dtrace";
    // Each malformed part is logged once, however often JFR sets the value.
    private static final Set<String> MALFORMED_LOGGED = ConcurrentHashMap.newKeySet();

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

    /** The provider names of one value, without its event settings; empty for null. */
    static Set<String> names(String value) {
        Set<String> names = new TreeSet<>();
        for (String part : parts(value)) {
            if (!part.startsWith(SETTING_MARK)) {
                names.add(part);
            }
        }
        return names;
    }

    /**
     * The event settings a value carries, by JFR's key {@code <event>#<setting>}:
     * the parts {@code +<event>#<setting>=<value>}. jcmd splits its arguments
     * at spaces only, so {@code providers=shop,+shop.order_start#enabled=false}
     * reaches the framework whole, as this option's value, where
     * {@code -XX:StartFlightRecording} would have split it into an option and a
     * setting; the framework applies such a part as JFR would have. A part
     * that starts with {@code +} but is no such setting is logged and left
     * out, since no provider name starts with it.
     */
    static Map<String, String> eventSettings(String value) {
        Map<String, String> settings = new LinkedHashMap<>();
        for (String part : parts(value)) {
            if (!part.startsWith(SETTING_MARK)) {
                continue;
            }
            Matcher setting = EVENT_SETTING.matcher(part);
            if (setting.matches()) {
                settings.put(setting.group(1), setting.group(2));
            } else if (MALFORMED_LOGGED.add(part)) {
                System.getLogger(FRAMEWORK_LOGGER).log(System.Logger.Level.WARNING, "the JFR option "
                        + ProviderSwitch.PROVIDERS + " holds " + part + ", which is neither a provider name nor "
                        + "a setting +<event>#<setting>=<value>; it is left out");
            }
        }
        return settings;
    }

    private static List<String> parts(String value) {
        List<String> parts = new ArrayList<>();
        if (value != null) {
            for (String part : SEPARATOR.split(value.trim())) {
                if (!part.isEmpty()) {
                    parts.add(part);
                }
            }
        }
        return parts;
    }
}
