package norv.tracing.dtrace;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.invoke.VarHandle;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.nio.Buffer;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Reads of one flag as method handles of type {@code ()boolean}: true while
 * the flag is non-zero. A flags class holds one per probe as a constant, so
 * that the JIT reduces a probe method's check to the load itself.
 *
 * <p>A host's 16-bit flag in its view (a direct buffer over the semaphores)
 * is read with an opaque load (a compiled loop sees a tracer attach and
 * detach), by the fastest means this JVM offers without a warning: from
 * JDK 22 on a {@code MemorySegment} over the view, before that
 * {@code sun.misc.Unsafe} at the view's address, and where neither can be
 * had, the buffer's own view handle. The view stays reachable from every read
 * made of it, since a segment keeps its buffer and the flags class keeps the
 * view besides. Only the != 0 of a word is looked
 * at, so the byte order does not matter.
 */
final class FlagReads {
    private static final MethodHandle NON_ZERO;
    private static final MethodHandle IS_ENABLED_0;
    private static final Reader READER;

    static {
        try {
            MethodHandles.Lookup lookup = MethodHandles.lookup();
            NON_ZERO = lookup.findStatic(FlagReads.class, "nonZero",
                    MethodType.methodType(boolean.class, short.class));
            IS_ENABLED_0 = lookup.findStatic(JVM.class, "isEnabled0",
                    MethodType.methodType(boolean.class, Method.class));
        } catch (ReflectiveOperationException impossible) {
            throw new ExceptionInInitializerError(impossible);
        }
        READER = reader();
    }

    private FlagReads() {}

    private static boolean nonZero(short word) {
        return word != 0;
    }

    /** The read of the flag at a byte offset of the host's view, a direct buffer. */
    static MethodHandle ofView(ByteBuffer view, int offset) {
        return MethodHandles.filterReturnValue(READER.read(view, offset), NON_ZERO);
    }

    /** The library's answer for a probe method, for a host that publishes no flags. */
    static MethodHandle ofLibrary(Method method) {
        return MethodHandles.insertArguments(IS_ENABLED_0, 0, method);
    }

    /** The means of reading, chosen once: {@code ()short} handles over a buffer's word. */
    private interface Reader {
        MethodHandle read(ByteBuffer view, int offset);
    }

    private static Reader reader() {
        if (Runtime.version().feature() >= 22) {
            try {
                return segmentReader();
            } catch (ReflectiveOperationException | RuntimeException | LinkageError unavailable) {
                // the buffer's view handle below
            }
        } else {
            try {
                return unsafeReader();
            } catch (ReflectiveOperationException | RuntimeException | LinkageError unavailable) {
                // where Unsafe cannot be had: the view handle
            }
        }
        return bufferReader();
    }

    // JDK 22 and later: MemorySegment.ofBuffer(view), read with the opaque
    // access of ValueLayout.JAVA_SHORT's handle. The framework is compiled for
    // JDK 17, so the API is bound by reflection, once.
    private static Reader segmentReader() throws ReflectiveOperationException {
        Class<?> segments = Class.forName("java.lang.foreign.MemorySegment");
        Class<?> layouts = Class.forName("java.lang.foreign.ValueLayout");
        MethodHandle ofBuffer =
                MethodHandles.publicLookup().unreflect(segments.getMethod("ofBuffer", Buffer.class));
        VarHandle shortHandle =
                (VarHandle) layouts.getMethod("varHandle").invoke(layouts.getField("JAVA_SHORT").get(null));
        // (MemorySegment, long offset)short; the segment's base offset, where
        // the handle has one, is given as 0 with the offset.
        MethodHandle get = shortHandle.toMethodHandle(VarHandle.AccessMode.GET_OPAQUE);
        return (view, offset) -> {
            try {
                Object segment = ofBuffer.invoke(view);
                MethodHandle bound = MethodHandles.insertArguments(get, 0, segment);
                while (bound.type().parameterCount() > 1) {
                    bound = MethodHandles.insertArguments(bound, 0, 0L);
                }
                return MethodHandles.insertArguments(bound, 0, (long) offset);
            } catch (RuntimeException | Error failed) {
                throw failed;
            } catch (Throwable failed) {
                throw new IllegalStateException("cannot read the flags through a memory segment", failed);
            }
        };
    }

    // JDK 17 to 21: Unsafe's volatile read at the buffer's address (taken
    // from Buffer.address, which every direct buffer sets).
    private static Reader unsafeReader() throws ReflectiveOperationException {
        Class<?> unsafeClass = Class.forName("sun.misc.Unsafe");
        Field theUnsafe = unsafeClass.getDeclaredField("theUnsafe");
        theUnsafe.setAccessible(true);
        Object unsafe = theUnsafe.get(null);
        MethodHandles.Lookup lookup = MethodHandles.lookup();
        long addressOffset = (long) unsafeClass.getMethod("objectFieldOffset", Field.class)
                .invoke(unsafe, Buffer.class.getDeclaredField("address"));
        MethodHandle getLong = MethodHandles.insertArguments(lookup.findVirtual(unsafeClass, "getLong",
                MethodType.methodType(long.class, Object.class, long.class)), 0, unsafe);
        MethodHandle getShort = MethodHandles.insertArguments(lookup.findVirtual(unsafeClass, "getShortVolatile",
                MethodType.methodType(short.class, Object.class, long.class)), 0, unsafe, null);
        return (view, offset) -> {
            try {
                long address = (long) getLong.invoke(view, addressOffset);
                return MethodHandles.insertArguments(getShort, 0, address + offset);
            } catch (RuntimeException | Error failed) {
                throw failed;
            } catch (Throwable failed) {
                throw new IllegalStateException("cannot read the flags at their address", failed);
            }
        };
    }

    private static Reader bufferReader() {
        MethodHandle get = MethodHandles.byteBufferViewVarHandle(short[].class, ByteOrder.LITTLE_ENDIAN)
                .toMethodHandle(VarHandle.AccessMode.GET_OPAQUE);
        return (view, offset) -> MethodHandles.insertArguments(get, 0, view, offset);
    }
}
