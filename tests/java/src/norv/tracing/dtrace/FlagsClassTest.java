package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.invoke.MethodHandles;
import java.lang.ref.WeakReference;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * The flags classes as each JDK defines them: hidden where the JDK has hidden
 * classes (15 and later), VM-anonymous classes on JDK 11; either way a class
 * of its own per definition, in the framework's package, that took its own
 * class data, and that is unloaded once its gate is dropped.
 */
@Tag("full")
class FlagsClassTest {
    private static final boolean JDK_HAS_HIDDEN = Runtime.version().feature() >= 15;

    @Test
    void eachDefinitionIsAClassOfItsOwnAsTheJdkAllows() {
        ProbeGate first = FlagsClassDefiner.define(null, null);
        ProbeGate second = FlagsClassDefiner.define(null, null);
        assertEquals(JDK_HAS_HIDDEN, FlagsClassDefiner.hidden());
        for (ProbeGate gate : new ProbeGate[] {first, second}) {
            Class<?> type = gate.getClass();
            assertNotSame(FlagsClassTemplate.class, type);
            assertSame(ProbeGate.class, type.getSuperclass());
            assertSame(FlagsClassTemplate.class.getClassLoader(), type.getClassLoader());
            assertEquals(FlagsClassTemplate.class.getPackageName(), type.getPackageName());
            assertEquals(JDK_HAS_HIDDEN, ClassTraits.isHidden(type), type::getName);
            // A hidden or VM-anonymous class: the template's name and a suffix of the JVM's.
            assertTrue(type.getName().startsWith(FlagsClassTemplate.class.getName() + "/"), type::getName);
            // No host side and no recorder: nothing is raised.
            assertFalse(gate.isRaised(0));
        }
        assertNotSame(first.getClass(), second.getClass());
    }

    @Test
    void aDroppedGatesClassIsUnloaded() throws InterruptedException {
        WeakReference<Class<?>> type = new WeakReference<>(FlagsClassDefiner.define(null, null).getClass());
        // A full collection unloads what is unreachable; give the collector a few.
        for (int attempt = 0; attempt < 50 && type.get() != null; attempt++) {
            System.gc();
            Thread.sleep(20);
        }
        assertNull(type.get(), "the flags class of a dropped gate stayed loaded");
    }

    @Test
    void theClassDataGoesOnlyToTheClassBeingDefined() throws Exception {
        FlagsClassDefiner.define(null, null);
        // After a definition nothing is handed over any more, and the template
        // itself, loaded as it is, never has class data.
        assertEquals(null, FlagsClassDefiner.classData(MethodHandles.lookup()));
        assertEquals(null, FlagsClassDefiner.classData(
                MethodHandles.privateLookupIn(FlagsClassTemplate.class, MethodHandles.lookup())));
    }

    @Test
    void aRenamedTemplateIsAValidClassOfThatNameOnEveryJdk() throws Exception {
        String template = FlagsClassTemplate.class.getName().replace('.', '/');
        byte[] unchanged = FlagsClassDefiner.renamed(template);
        byte[] renamed = FlagsClassDefiner.renamed(template + "$Renamed");
        assertEquals("$Renamed".length(), renamed.length - unchanged.length);
        // The path of a JVM without hidden or VM-anonymous classes, here on
        // any JDK: an ordinary class in the framework's package and loader.
        Class<?> defined = MethodHandles.lookup().defineClass(renamed);
        assertEquals(FlagsClassTemplate.class.getName() + "$Renamed", defined.getName());
        assertSame(ProbeGate.class, defined.getSuperclass());
        ProbeGate gate = (ProbeGate) defined.getDeclaredConstructor().newInstance();
        assertFalse(gate.isRaised(0));
    }
}
