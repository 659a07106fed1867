package norv.tracing.dtrace;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.reflect.Array;
import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Defines the flags class of an activated provider and makes its gate: an
 * instance of a class defined from the bytes of {@link FlagsClassTemplate},
 * its class data the provider's host side and recorder. Each definition is a
 * class of its own, with statics of its own, which the JIT folds as constants.
 *
 * <p>Each is a class the JVM can unload on its own: it goes when its
 * instance does, and with it the last reference to the host's memory. Where
 * the JDK has hidden classes (15 and later) it is hidden. JDK 11 has none;
 * there it is what came before them, a VM-anonymous class
 * ({@code sun.misc.Unsafe.defineAnonymousClass}, hosted by this class): like
 * a hidden class it has a loader's data of its own, so it is unloaded
 * without the framework's loader, and it is in the framework's package,
 * module and loader for access, so what the template reaches package-privately
 * it reaches as it is, on the class path and the module path. It takes its
 * class data from the defining thread while it is initialized. Only a JVM
 * with neither gets an ordinary class, the template's bytes under a name of
 * its own in the framework's loader, which stays as long as that loader does.
 */
final class FlagsClassDefiner {
    private static final byte[] TEMPLATE = template();
    private static final String TEMPLATE_NAME = FlagsClassTemplate.class.getName().replace('.', '/');

    // Lookup.defineHiddenClassWithClassData(bytes, data, initialize) and
    // MethodHandles.classData(lookup, name, type), both Java 16; null before.
    private static final MethodHandle DEFINE_HIDDEN = defineHidden();
    private static final MethodHandle CLASS_DATA = DEFINE_HIDDEN == null ? null : classDataQuery();
    // Without them (JDK 11): Unsafe.defineAnonymousClass(host, bytes, patches),
    // bound to the Unsafe and to this class as host; null where it is gone (17).
    private static final MethodHandle DEFINE_ANONYMOUS = hidden() ? null : defineAnonymous();

    // Without hidden classes: the class data of the class this thread is
    // initializing, and the number that names the next class.
    private static final ThreadLocal<Object[]> HANDED_OVER = new ThreadLocal<>();
    private static final AtomicLong DEFINED = new AtomicLong();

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

    private static MethodHandle defineHidden() {
        try {
            Class<?> option = Class.forName("java.lang.invoke.MethodHandles$Lookup$ClassOption");
            Object noOptions = Array.newInstance(option, 0);
            MethodHandle define = MethodHandles.publicLookup().findVirtual(MethodHandles.Lookup.class,
                    "defineHiddenClassWithClassData", MethodType.methodType(MethodHandles.Lookup.class,
                            byte[].class, Object.class, boolean.class, noOptions.getClass()));
            return MethodHandles.insertArguments(define, 4, noOptions);
        } catch (ClassNotFoundException | NoSuchMethodException | IllegalAccessException older) {
            return null;
        }
    }

    private static MethodHandle classDataQuery() {
        try {
            return MethodHandles.publicLookup().findStatic(MethodHandles.class, "classData",
                    MethodType.methodType(Object.class, MethodHandles.Lookup.class, String.class, Class.class));
        } catch (NoSuchMethodException | IllegalAccessException older) {
            return null;
        }
    }

    private static MethodHandle defineAnonymous() {
        try {
            Class<?> unsafeClass = Class.forName("sun.misc.Unsafe");
            Field theUnsafe = unsafeClass.getDeclaredField("theUnsafe");
            theUnsafe.setAccessible(true);
            MethodHandle define = MethodHandles.lookup().findVirtual(unsafeClass, "defineAnonymousClass",
                    MethodType.methodType(Class.class, Class.class, byte[].class, Object[].class));
            return MethodHandles.insertArguments(define, 0, theUnsafe.get(null), FlagsClassDefiner.class);
        } catch (ReflectiveOperationException | RuntimeException | LinkageError unavailable) {
            return null;
        }
    }

    /** Whether the flags classes are hidden classes on this JDK. */
    static boolean hidden() {
        return DEFINE_HIDDEN != null && CLASS_DATA != null;
    }

    /**
     * The gate of one activated provider, an instance of a flags class of its
     * own; host side or recorder may be null.
     *
     * @throws IllegalStateException when the class cannot be defined
     */
    static ProbeGate define(HostSide host, ProbeRecorder recorder) {
        Object[] data = {host, recorder};
        try {
            if (hidden()) {
                MethodHandles.Lookup defined = (MethodHandles.Lookup) DEFINE_HIDDEN.invokeExact(
                        MethodHandles.lookup(), TEMPLATE, (Object) data, true);
                return newGate(defined, defined.lookupClass());
            }
            MethodHandles.Lookup framework = MethodHandles.lookup();
            Class<?> defined = DEFINE_ANONYMOUS != null
                    ? (Class<?>) DEFINE_ANONYMOUS.invokeExact(TEMPLATE, (Object[]) null)
                    : framework.defineClass(renamed(TEMPLATE_NAME + "$" + DEFINED.incrementAndGet()));
            HANDED_OVER.set(data);
            try {
                return newGate(framework, defined);
            } finally {
                HANDED_OVER.remove();
            }
        } catch (RuntimeException | Error failed) {
            throw failed;
        } catch (Throwable failed) {
            throw new IllegalStateException("cannot define the flags class of an activated provider", failed);
        }
    }

    // Initializes the class, which takes its class data then.
    private static ProbeGate newGate(MethodHandles.Lookup lookup, Class<?> defined) throws Throwable {
        return (ProbeGate) lookup.findConstructor(defined, MethodType.methodType(void.class)).invoke();
    }

    /**
     * The class data of the flags class that lookup is the full-privilege
     * lookup of, as its static initializer asks for it; null for the template
     * itself, loaded as an ordinary class (by a tool that loads every class).
     */
    static Object[] classData(MethodHandles.Lookup lookup) {
        if (lookup.lookupClass() == FlagsClassTemplate.class) {
            return null;
        }
        if (!hidden()) {
            return HANDED_OVER.get();
        }
        try {
            Object data = CLASS_DATA.invokeExact(lookup, "_", (Class<?>) Object[].class);
            return (Object[]) data;
        } catch (IllegalAccessException notHidden) {
            return null;
        } catch (RuntimeException | Error failed) {
            throw failed;
        } catch (Throwable impossible) {
            throw new IllegalStateException(impossible);
        }
    }

    /**
     * The template's bytes with the name of the class it defines changed: the
     * constant pool's UTF-8 entry that its this_class names, which every
     * reference of the class to itself shares.
     */
    static byte[] renamed(String internalName) {
        try (DataInputStream in = new DataInputStream(new ByteArrayInputStream(TEMPLATE))) {
            in.skipBytes(8);  // magic, minor and major version
            int count = in.readUnsignedShort();
            int[] utf8At = new int[count];
            int[] classNames = new int[count];
            for (int index = 1; index < count; index++) {
                int at = TEMPLATE.length - in.available();
                int tag = in.readUnsignedByte();
                switch (tag) {
                    case 1:  // Utf8
                        utf8At[index] = at;
                        in.skipBytes(in.readUnsignedShort());
                        break;
                    case 7:  // Class
                        classNames[index] = in.readUnsignedShort();
                        break;
                    case 8: case 16: case 19: case 20:  // String, MethodType, Module, Package
                        in.skipBytes(2);
                        break;
                    case 15:  // MethodHandle
                        in.skipBytes(3);
                        break;
                    case 3: case 4: case 9: case 10: case 11: case 12: case 17: case 18:
                        in.skipBytes(4);
                        break;
                    case 5: case 6:  // Long and Double take two entries
                        in.skipBytes(8);
                        index++;
                        break;
                    default:
                        throw new IllegalStateException("the flags class template has a constant of tag " + tag);
                }
            }
            in.skipBytes(2);  // access flags
            int nameEntry = classNames[in.readUnsignedShort()];
            int start = utf8At[nameEntry];
            int oldLength = ((TEMPLATE[start + 1] & 0xFF) << 8) | (TEMPLATE[start + 2] & 0xFF);
            String oldName = new String(TEMPLATE, start + 3, oldLength, StandardCharsets.UTF_8);
            if (!oldName.equals(TEMPLATE_NAME)) {
                throw new IllegalStateException("the flags class template names itself " + oldName);
            }
            ByteArrayOutputStream bytes = new ByteArrayOutputStream(TEMPLATE.length + internalName.length());
            DataOutputStream out = new DataOutputStream(bytes);
            out.write(TEMPLATE, 0, start);
            out.writeByte(1);
            out.writeUTF(internalName);
            int end = start + 3 + oldLength;
            out.write(TEMPLATE, end, TEMPLATE.length - end);
            out.flush();
            return bytes.toByteArray();
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
    }
}
