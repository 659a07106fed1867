package norv.tracing.dtrace;

import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;

/**
 * Defines the flags class of an activated provider and makes its gate: an
 * instance of a hidden class defined from the bytes of
 * {@link FlagsClassTemplate}, its class data the provider's host side and
 * recorder. Each definition is a class of its own,
 * with statics of its own, which the JIT folds as constants; the class goes
 * when its instance does (a hidden class not defined strongly is unloaded with
 * its last reference), and with it the last reference to the host's memory.
 */
final class FlagsClassDefiner {
    private static final byte[] TEMPLATE = template();

    private FlagsClassDefiner() {}

    private static byte[] template() {
        String resource = FlagsClassTemplate.class.getSimpleName() + ".class";
        try (InputStream in = FlagsClassDefiner.class.getResourceAsStream(resource)) {
            if (in == null) {
                throw new IllegalStateException("the framework lacks its own " + resource);
            }
            return in.readAllBytes();
        } catch (IOException unreadable) {
            throw new UncheckedIOException("cannot read the framework's own " + resource, unreadable);
        }
    }

    /**
     * The gate of one activated provider, an instance of a flags class of its
     * own; host side or recorder may be null.
     *
     * @throws IllegalStateException when the class cannot be defined
     */
    static ProbeGate define(HostSide host, ProbeRecorder recorder) {
        try {
            MethodHandles.Lookup defined = MethodHandles.lookup()
                    .defineHiddenClassWithClassData(TEMPLATE, new Object[] {host, recorder}, true);
            return (ProbeGate) defined.findConstructor(defined.lookupClass(), MethodType.methodType(void.class))
                    .invoke();
        } catch (RuntimeException | Error failed) {
            throw failed;
        } catch (Throwable failed) {
            throw new IllegalStateException("cannot define the flags class of an activated provider", failed);
        }
    }
}
