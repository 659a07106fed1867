package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Tag;

/**
 * Runs in a JVM whose library property names the reference host's file: it
 * loads, being a shared object, but serves none of the natives.
 */
@Tag("not-the-library")
class NotTheLibraryTest extends LibraryNotLoadedContract {
    @Override
    void assertExpectedFailure(Throwable failure) {
        UnsatisfiedLinkError unbound = assertInstanceOf(UnsatisfiedLinkError.class, failure);
        String file = System.getProperty(JVM.LIBRARY_PROPERTY);
        assertNotNull(file);
        assertTrue(unbound.getMessage().contains(file), unbound.getMessage());
        assertTrue(unbound.getMessage().contains("not the vetl library"), unbound.getMessage());
        assertInstanceOf(UnsatisfiedLinkError.class, unbound.getCause(), "the missing native's own error");
    }
}
