package norv.tracing.dtrace;

import java.lang.System.Logger.Level;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.regex.Pattern;
import norv.tracing.dtrace.spi.ProbeFiring;

/**
 * What the framework says through {@link System.Logger} (the logger
 * {@value #LOGGER}): once, at the first activation or support query of this
 * copy of the framework, one line at {@code INFO} on whether tracing is on,
 * with the library and the host, or else why it is off and what to do; at
 * {@code WARNING}, why the host could not publish an activation, once per
 * reason; at {@code INFO} too, once each, every probe argument that tracers
 * get as text though declared as a number or numbers (a wrapper, an array,
 * varargs), with what to declare instead; and at
 * {@code DEBUG}, each activation's probes and the files a
 * tracer finds them in.
 */
final class TracingReport {
    static final String LOGGER = "norv.tracing.dtrace";
    /** Where a host that cannot trace may leave why, for the line. */
    static final String CANNOT_TRACE_PROPERTY = "norv.tracing.dtrace.host.cannotTrace";

    // The reasons logged; a few at most, since they are the host's words for
    // what the machine lacks, without the providers'.
    private static final Set<String> REASONS_LOGGED = ConcurrentHashMap.newKeySet();

    // The argument traps logged, bounded as providers may be generated.
    private static final Set<String> TRAPS_LOGGED = ConcurrentHashMap.newKeySet();
    private static final int MAX_TRAPS_LOGGED = 256;

    private TracingReport() {}

    /** The line is logged when this class initialises: once. */
    private static final class Once {
        static final String LINE = line(Tracing.isSupportedNow());

        static {
            System.getLogger(LOGGER).log(Level.INFO, LINE);
        }
    }

    /**
     * An object's file name is its provider's and its content's digest,
     * "<provider>-<hex>.so": the same failure names a different file for
     * each provider. Compiled only when a failure is to be reported, so
     * that no regular expression is on the path of an activation that works.
     */
    private static final class ObjectFiles {
        static final Pattern NAME = Pattern.compile("[^/\\s:]*-[0-9a-f]{8,}\\.so");
    }

    /** Logs the line unless it has been logged; returns it. */
    static String once() {
        return Once.LINE;
    }

    /** The one line, for a host that can trace or not. */
    static String line(boolean supported) {
        LibraryLoader.Outcome outcome = JVM.outcome();
        if (outcome.failure != null) {
            return "tracing is off: " + plainWords(outcome.failure);
        }
        if (!supported) {
            String why = System.getProperty(CANNOT_TRACE_PROPERTY, "");
            return "tracing is off: the host cannot trace here" + (why.isEmpty() ? "" : ": " + why) + " (library "
                    + outcome.library + ", host " + outcome.host + ")";
        }
        return "tracing is on: library " + outcome.library + ", host " + outcome.host;
    }

    /** The cause of a load failure and its fix, in plain words. */
    static String plainWords(Throwable failure) {
        String message = String.valueOf(failure.getMessage());
        if (failure instanceof IllegalCallerException) {
            return "the JVM denies native access to this framework; start it with --enable-native-access="
                    + "ALL-UNNAMED (or =norv.tracing.dtrace where it is a named module), or give an executable "
                    + "jar's manifest the attribute Enable-Native-Access: ALL-UNNAMED (" + message + ")";
        }
        if (failure instanceof LibraryLoader.Refused) {
            return message;
        }
        for (Throwable attempt : attempts(failure)) {
            String text = String.valueOf(attempt.getMessage());
            if (text.contains("GLIBC_") && text.contains("not found")) {
                return "this system's glibc is older than the native needs (" + text + "); use a newer system, or "
                        + "a build of this project for it";
            }
            if (text.contains("failed to map segment") || text.contains("Operation not permitted")) {
                return "the system refuses to map the native as code (" + text + "), as a folder mounted noexec "
                        + "does; set " + JVM.TMPDIR_PROPERTY + " to a folder that allows executable files";
            }
        }
        if (message.contains("MELVOR_")) {
            return "no host: the process has no host module, so the library cannot bind (" + message + "); unset "
                    + JVM.HOST_PROPERTY + " to take the jar's USDT host, or name a host file with it";
        }
        return message;
    }

    // The failure and the attempts before it.
    private static List<Throwable> attempts(Throwable failure) {
        List<Throwable> attempts = new ArrayList<>();
        attempts.add(failure);
        for (Throwable earlier : failure.getSuppressed()) {
            attempts.add(earlier);
        }
        return attempts;
    }

    /**
     * Logs at WARNING, unless this reason was logged before, that the host
     * could not publish an activation's providers, in its own words. The
     * reason is those words without the names of the providers and of their
     * objects' files, so that one full disk is one line however many
     * providers it stops.
     */
    static void notPublished(String moduleName, DTraceProvider[] providers, String hostsWords) {
        if (!REASONS_LOGGED.add(reason(providers, hostsWords))) {
            return;
        }
        StringBuilder names = new StringBuilder();
        for (DTraceProvider provider : providers) {
            names.append(names.length() == 0 ? "" : ", ").append(provider.getProviderName());
        }
        System.getLogger(LOGGER).log(Level.WARNING, "tracing is off for the providers " + names + " of "
                + moduleName + ", and for any other the host cannot publish for this reason: " + hostsWords);
    }

    /** The host's words without what names one activation's providers. */
    static String reason(DTraceProvider[] providers, String hostsWords) {
        String reason = ObjectFiles.NAME.matcher(hostsWords).replaceAll("<object>");
        for (DTraceProvider provider : providers) {
            // The host names a provider, or a probe of it, before a colon.
            reason = reason.replace(provider.getProviderName() + ":", "<provider>:");
        }
        return reason;
    }

    /**
     * Logs at INFO, once per probe argument however often its provider is
     * activated, each argument that tracers get as text though it was
     * declared as a number or numbers (ProbeRules.argumentTraps). INFO, as
     * the line on tracing is: a program may mean it, and it runs the same.
     */
    static void argumentTraps(DTraceProvider[] providers) {
        for (DTraceProvider provider : providers) {
            for (String trap : ProbeRules.argumentTraps(provider)) {
                if (TRAPS_LOGGED.size() < MAX_TRAPS_LOGGED && TRAPS_LOGGED.add(trap)) {
                    System.getLogger(LOGGER).log(Level.INFO, trap);
                }
            }
        }
    }

    /** Logs an activation's probes and their files at DEBUG. */
    static void activated(Activation activation) {
        System.Logger logger = System.getLogger(LOGGER);
        if (!logger.isLoggable(Level.DEBUG)) {
            return;
        }
        List<String> objects = List.of();
        ProbeFiring firing = FiringService.get();
        try {
            objects = firing == null ? List.of() : firing.objects(activation.getHandle());
        } catch (RuntimeException unanswered) {
            // the probes are logged all the same
        }
        StringBuilder providers = new StringBuilder();
        for (DTraceProvider provider : activation.getProviders()) {
            providers.append(providers.length() == 0 ? "" : ", ").append(provider.getProviderName()).append(' ')
                    .append(Arrays.asList(provider.getProbes()));
        }
        logger.log(Level.DEBUG, "activated " + activation.getModuleName() + " (handle " + activation.getHandle()
                + "): " + providers + (objects.isEmpty() ? "" : " in " + String.join(", ", objects)));
    }
}
