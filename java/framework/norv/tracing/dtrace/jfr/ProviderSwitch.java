package norv.tracing.dtrace.jfr;

import jdk.jfr.Category;
import jdk.jfr.Description;
import jdk.jfr.Enabled;
import jdk.jfr.Event;
import jdk.jfr.Label;
import jdk.jfr.Name;
import jdk.jfr.Period;
import jdk.jfr.SettingDefinition;
import jdk.jfr.StackTrace;

/**
 * The event type through which a recording asks for whole providers, by the
 * setting {@value #PROVIDERS}: the probes of every provider it names are
 * enabled in that recording, as if each had {@code <event>#enabled=true}.
 * No event of this type is ever recorded; while any recording runs JFR calls
 * its period once a second, when the framework looks again at which probes
 * are enabled. Public for JFR, which instantiates it and its setting; there
 * is nothing here for programs.
 */
@Name(ProviderSwitch.NAME)
@Label("Probe Providers")
@Description("Turns on the probes of the providers named by its setting 'providers'; records nothing")
@Category("vetl")
@Enabled(true)
@Period("1 s")
@StackTrace(false)
public final class ProviderSwitch extends Event {
    /** The event type's name. */
    public static final String NAME = "vetl.Providers";

    /** The setting that names providers. */
    public static final String PROVIDERS = "providers";

    /** For JFR. */
    public ProviderSwitch() {}

    /** The setting; events of this type are never recorded, so it filters none. */
    @SettingDefinition
    @Name(PROVIDERS)
    @Label("Providers")
    @Description("Names of the providers whose probes are recorded, separated by commas or spaces; * for all")
    public boolean providers(ProvidersSetting setting) {
        return true;
    }
}
