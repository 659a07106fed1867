package norv.tracing.dtrace.spi;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;

/**
 * The primitive types of probe parameters, and how each travels as the 64-bit
 * word that {@link ProbeFiring#fire(java.lang.reflect.Method, long, long, long, long, long, long, Object,
 * Object, Object, Object, Object, Object)} describes: integral types
 * sign-extended ({@code char} and {@code boolean} zero-extended, their values
 * being unsigned), {@code float} its raw bits zero-extended, {@code double}
 * its raw bits. Hosts convert with it; the generated provider classes make
 * the same words in bytecode, and their class writer keeps the instructions.
 */
public enum PrimitiveKind {
    BOOLEAN(boolean.class, Boolean.class) {
        @Override
        public long word(Object boxed) {
            return (Boolean) boxed ? 1 : 0;
        }

        @Override
        public Object boxed(long word) {
            return word != 0;
        }
    },
    BYTE(byte.class, Byte.class) {
        @Override
        public long word(Object boxed) {
            return (Byte) boxed;
        }

        @Override
        public Object boxed(long word) {
            return (byte) word;
        }
    },
    CHAR(char.class, Character.class) {
        @Override
        public long word(Object boxed) {
            return (Character) boxed;
        }

        @Override
        public Object boxed(long word) {
            return (char) word;
        }
    },
    SHORT(short.class, Short.class) {
        @Override
        public long word(Object boxed) {
            return (Short) boxed;
        }

        @Override
        public Object boxed(long word) {
            return (short) word;
        }
    },
    INT(int.class, Integer.class) {
        @Override
        public long word(Object boxed) {
            return (Integer) boxed;
        }

        @Override
        public Object boxed(long word) {
            return (int) word;
        }
    },
    LONG(long.class, Long.class) {
        @Override
        public long word(Object boxed) {
            return (Long) boxed;
        }

        @Override
        public Object boxed(long word) {
            return word;
        }
    },
    FLOAT(float.class, Float.class) {
        @Override
        public long word(Object boxed) {
            return Integer.toUnsignedLong(Float.floatToRawIntBits((Float) boxed));
        }

        @Override
        public Object boxed(long word) {
            return Float.intBitsToFloat((int) word);
        }
    },
    DOUBLE(double.class, Double.class) {
        @Override
        public long word(Object boxed) {
            return Double.doubleToRawLongBits((Double) boxed);
        }

        @Override
        public Object boxed(long word) {
            return Double.longBitsToDouble(word);
        }
    };

    // values() copies its array at every call: of() runs for each argument.
    private static final PrimitiveKind[] KINDS = values();

    private final Class<?> type;
    private final Class<?> boxType;

    PrimitiveKind(Class<?> type, Class<?> boxType) {
        this.type = type;
        this.boxType = boxType;
    }

    /** The kind of a primitive type; null for a reference type. */
    public static PrimitiveKind of(Class<?> type) {
        for (PrimitiveKind kind : KINDS) {
            if (kind.type == type) {
                return kind;
            }
        }
        return null;
    }

    /** The 64-bit word of a boxed argument of this kind. */
    public abstract long word(Object boxed);

    /** The boxed argument of this kind whose word this is. */
    public abstract Object boxed(long word);

    /**
     * A handle {@code (long)} to this kind's type that takes a word back to
     * its value, as {@link #boxed(long)} does without the box.
     */
    public MethodHandle fromWord() {
        if (this == FLOAT) {
            return MethodHandles.filterReturnValue(MethodHandles.explicitCastArguments(
                    MethodHandles.identity(long.class), MethodType.methodType(int.class, long.class)),
                    Bits.INT_BITS_TO_FLOAT);
        }
        if (this == DOUBLE) {
            return Bits.LONG_BITS_TO_DOUBLE;
        }
        // Integral types narrowed; a boolean is the low bit of its word, 1 or 0.
        return MethodHandles.explicitCastArguments(MethodHandles.identity(long.class),
                MethodType.methodType(type, long.class));
    }

    /** The raw-bits conversions, looked up only by those who take words back unboxed. */
    private static final class Bits {
        static final MethodHandle INT_BITS_TO_FLOAT;
        static final MethodHandle LONG_BITS_TO_DOUBLE;

        static {
            try {
                MethodHandles.Lookup lookup = MethodHandles.publicLookup();
                INT_BITS_TO_FLOAT = lookup.findStatic(Float.class, "intBitsToFloat",
                        MethodType.methodType(float.class, int.class));
                LONG_BITS_TO_DOUBLE = lookup.findStatic(Double.class, "longBitsToDouble",
                        MethodType.methodType(double.class, long.class));
            } catch (ReflectiveOperationException impossible) {
                throw new ExceptionInInitializerError(impossible);
            }
        }

        private Bits() {}
    }

    public Class<?> type() {
        return type;
    }

    public Class<?> boxType() {
        return boxType;
    }
}
