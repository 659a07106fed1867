package norv.tracing.dtrace;

import java.util.Iterator;
import java.util.ServiceConfigurationError;
import java.util.ServiceLoader;
import norv.tracing.dtrace.spi.ProbeFiring;

/**
 * The one {@link ProbeFiring} of the process, or none. Looked up on first use
 * through the class holder idiom: the JVM's class initialisation makes the
 * lookup happen once and publishes its result to every thread.
 */
final class FiringService {
    private static final ProbeFiring SERVICE = find();

    private FiringService() {}

    /** The implementation that serves probe calls; null when none does. */
    static ProbeFiring get() {
        return SERVICE;
    }

    private static ProbeFiring find() {
        // Without the library no probe can be enabled; the library's loader
        // also loads the host, which an implementation may bind to.
        if (!JVM.isLoaded()) {
            return null;
        }
        Iterator<ProbeFiring> candidates =
                ServiceLoader.load(ProbeFiring.class, FiringService.class.getClassLoader()).iterator();
        while (true) {
            try {
                if (!candidates.hasNext()) {
                    return null;
                }
            } catch (ServiceConfigurationError unreadable) {
                // The list itself cannot be read: nothing more to try.
                return null;
            }
            try {
                ProbeFiring candidate = candidates.next();
                if (candidate.isAvailable()) {
                    return candidate;
                }
            } catch (ServiceConfigurationError | RuntimeException | LinkageError unusable) {
                // Passed over: a broken implementation must not break probe calls.
            }
        }
    }
}
