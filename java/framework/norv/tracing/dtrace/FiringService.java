package norv.tracing.dtrace;

import java.util.Iterator;
import java.util.ServiceConfigurationError;
import java.util.ServiceLoader;
import norv.tracing.dtrace.spi.ProbeFiring;

/**
 * The one {@link ProbeFiring} of the process, or none. A service found is
 * kept for good; a "none" is looked for again at a call a second or more
 * after the last look, as the host asks again whether it can trace, so that
 * a host that could not trace when first asked does not leave probe calls
 * without firing once it can. Asked at activations only, never by a probe
 * call.
 */
final class FiringService {
    private static final long RETRY_NANOS = 1_000_000_000L;
    private static volatile ProbeFiring found;
    private static long lastLook;
    private static boolean looked;

    private FiringService() {}

    /** The implementation that serves probe calls; null when none does. */
    static ProbeFiring get() {
        ProbeFiring service = found;
        return service != null ? service : lookAgain();
    }

    private static synchronized ProbeFiring lookAgain() {
        if (found == null && (!looked || System.nanoTime() - lastLook >= RETRY_NANOS)) {
            found = find();
            lastLook = System.nanoTime();
            looked = true;
        }
        return found;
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
