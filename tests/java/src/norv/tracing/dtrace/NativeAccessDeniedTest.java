package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertInstanceOf;

import org.junit.jupiter.api.Tag;

/**
 * Runs on a JVM started with --illegal-native-access=deny and no module
 * granted native access: System.load throws IllegalCallerException, which is
 * neither a LinkageError nor a SecurityException.
 */
@Tag("native-access-denied")
class NativeAccessDeniedTest extends LibraryNotLoadedContract {
    @Override
    void assertExpectedFailure(Throwable failure) {
        assertInstanceOf(IllegalCallerException.class, failure);
    }
}
