/**
 * The JFR backend: every probe of an activated provider is a JDK Flight
 * Recorder event type, and a probe call records an event while a running
 * recording enables it. It is pure Java over {@code jdk.jfr}, so it works
 * wherever the JVM has JFR, with or without the vetl library or a tracing
 * host. {@link norv.tracing.dtrace.jfr.ProviderEvents} holds the event types
 * of one provider of one activation; the framework registers one per
 * provider at activation and closes them with the activation.
 *
 * <h2>Event types</h2>
 *
 * <ul>
 * <li><b>Name</b>: {@code <provider>.<probe>}, each part made a Java
 * identifier (JFR refuses others): every character that is not a Java
 * identifier part of the Basic Multilingual Plane, or is an ignorable one,
 * becomes {@code _} ({@code order-start} becomes {@code order_start},
 * {@code a.b} becomes {@code a_b}); a part that would start with a character
 * that cannot start an identifier gets a {@code _} before it ({@code 1st}
 * becomes {@code _1st}), and a keyword or literal a {@code _} after it
 * ({@code new_}). Probes of one provider that share such a name and have a
 * function are named {@code <provider>.<function>.<probe>}; a name still
 * shared is kept by the first probe in the provider's order and taken with
 * {@code _2}, {@code _3} ... by the others. The function is otherwise not
 * part of the name, as it is not part of a USDT probe's. Providers whose
 * names come out alike, like one provider activated twice, have event types
 * of the same names: a setting by name applies to all of them, and their
 * categories tell them apart.</li>
 * <li><b>Category</b>: the provider's name, then the module name.</li>
 * <li><b>Label</b>: the probe's name as declared; <b>description</b>:
 * {@code Probe <provider>:<module>:<function>:<probe>, fired by
 * <interface>.<method>(<parameter types>)}.</li>
 * <li><b>Fields</b>, one per argument: named after the parameter where the
 * class file has parameter names ({@code javac -parameters}), else
 * {@code arg0}, {@code arg1} ...; a name JFR would not take is made an
 * identifier as above, one of the fields every event has ({@code startTime},
 * {@code duration}, {@code eventThread}, {@code stackTrace}) gets a
 * {@code _} after it, and a name still shared is numbered as event names are.
 * Numbers ({@code boolean}, {@code char}, {@code byte}, {@code short},
 * {@code int}, {@code long}, {@code float}, {@code double}) are fields of
 * their own type, {@code String} a string, any other object the text of its
 * {@link java.lang.String#valueOf(Object)}, and null is null. Where that text
 * cannot be had (its {@code toString} throws, or overflows the stack) the
 * field holds {@code <toString threw <the class thrown>>} ({@link norv.tracing.dtrace.spi.ArgumentText}) and the
 * probe call returns normally.</li>
 * <li><b>Attributes</b>: the annotation
 * {@link norv.tracing.dtrace.jfr.ProbeAttributes}
 * ({@code norv.tracing.dtrace.ProbeAttributes} in the metadata), one element
 * per attribute group, each {@code name/data/dependency}.</li>
 * <li><b>Settings</b>: disabled by default, so a recording records no probe
 * it does not ask for; stack traces on; no threshold. Probes are instant
 * events: JFR's {@code shouldCommit()} decides each event, so thresholds and
 * (on JDKs that have them for user events) other filters apply as to any
 * event.</li>
 * </ul>
 *
 * <h2>Turning probes on</h2>
 *
 * <p>A probe is enabled while a running recording enables its event type:
 * <ul>
 * <li>by name, as any event: {@code <event>#enabled=true} in a recording's
 * settings, which both JDK 17 and JDK 25 take on the command line with a
 * {@code +} in front when the settings file does not name the event
 * ({@code -XX:StartFlightRecording:+shop.order_start#enabled=true} and
 * {@code jcmd <pid> JFR.start +shop.order_start#enabled=true});</li>
 * <li>by provider, with the settings file {@code vetl.jfc} at the top of the
 * framework's jar: it turns on the event type
 * {@link norv.tracing.dtrace.jfr.ProviderSwitch} ({@code vetl.Providers}),
 * whose setting {@code providers} (the file's option of the same name, by
 * default {@code *}, every provider) names the providers whose probes the
 * recording records: provider names as declared, separated by commas or
 * spaces (commas in {@code jcmd}, which splits its arguments at spaces;
 * spaces in {@code -XX:StartFlightRecording}, which splits its options at
 * commas). The framework then enables, in that recording, each probe of
 * those providers that the recording has no {@code enabled} setting of its
 * own for. A part of the value written {@code +<event>#<setting>=<value>}
 * is such a setting of the recording's own, so that jcmd's
 * {@code providers=shop,+shop.order_start#enabled=false}, which jcmd passes
 * whole as the option's value, records every probe of {@code shop} but that
 * one, as the same options do on {@code -XX:StartFlightRecording}; any
 * other part that starts with {@code +} is logged and left out. With
 * {@code settings=default,settings=vetl.jfc} JFR's own events are recorded
 * beside them.</li>
 * </ul>
 *
 * <p>When probes read enabled: a recording that starts or stops
 * ({@code -XX:StartFlightRecording}, {@code jcmd JFR.start} and
 * {@code JFR.stop}, JMC, the {@link jdk.jfr.Recording} API, a duration that
 * ends) is seen before the command returns, through a
 * {@link jdk.jfr.FlightRecorderListener}; settings changed in a running
 * recording are seen within a second (the period of {@code vetl.Providers},
 * which records nothing). A probe call that finds its probe enabled but the
 * recording just stopped records nothing: {@code shouldCommit()} answers for
 * that moment.
 *
 * <p>When the types are made: a registration touches nothing of JFR but a
 * listener until JFR's recorder starts in the process (a recording,
 * {@code jcmd}, JMC, or a first {@code FlightRecorder.getFlightRecorder()}),
 * since no recording can run before; the types of every live registration
 * are made as it starts, before that returns, and those of later ones at
 * their activation. So a program that records nothing pays for the
 * listener alone, the only way JFR tells of a later start (adding it starts
 * JFR's Java side on JDK 11 and 17, about 9 ms, and under 1 ms on JDK 25),
 * and the first start costs JFR's own start of its metadata (about 50 ms)
 * and a fraction of a millisecond per probe. A probe call with no recording
 * costs the framework's read of one byte more.
 *
 * <p>The system property {@value norv.tracing.dtrace.jfr.ProviderEvents#PROPERTY}
 * set to {@code off} turns the backend off: activations then register
 * nothing with JFR.
 */
package norv.tracing.dtrace.jfr;
