package norv.tracing.dtrace.spi;

/**
 * The primitive types of probe parameters, and how each travels as the 64-bit
 * word that {@link ProbeFiring#fire(java.lang.reflect.Method, long, long, long, long, long, long, Object,
 * Object, Object, Object, Object, Object)} describes: integral types
 * sign-extended ({@code char} and {@code boolean} zero-extended, their values
 * being unsigned), {@code float} its raw bits zero-extended, {@code double}
 * its raw bits. The one table of these facts: the generated provider classes
 * are written from it, and hosts convert with it.
 */
public enum PrimitiveKind {
    BOOLEAN(boolean.class, Boolean.class, Opcodes.ILOAD, null, true, 0) {
        @Override
        public long word(Object boxed) {
            return (Boolean) boxed ? 1 : 0;
        }

        @Override
        public Object boxed(long word) {
            return word != 0;
        }
    },
    BYTE(byte.class, Byte.class, Opcodes.ILOAD, null, true, 0) {
        @Override
        public long word(Object boxed) {
            return (Byte) boxed;
        }

        @Override
        public Object boxed(long word) {
            return (byte) word;
        }
    },
    CHAR(char.class, Character.class, Opcodes.ILOAD, null, true, 0) {
        @Override
        public long word(Object boxed) {
            return (Character) boxed;
        }

        @Override
        public Object boxed(long word) {
            return (char) word;
        }
    },
    SHORT(short.class, Short.class, Opcodes.ILOAD, null, true, 0) {
        @Override
        public long word(Object boxed) {
            return (Short) boxed;
        }

        @Override
        public Object boxed(long word) {
            return (short) word;
        }
    },
    INT(int.class, Integer.class, Opcodes.ILOAD, null, true, 0) {
        @Override
        public long word(Object boxed) {
            return (Integer) boxed;
        }

        @Override
        public Object boxed(long word) {
            return (int) word;
        }
    },
    LONG(long.class, Long.class, Opcodes.LLOAD, null, false, 0) {
        @Override
        public long word(Object boxed) {
            return (Long) boxed;
        }

        @Override
        public Object boxed(long word) {
            return word;
        }
    },
    FLOAT(float.class, Float.class, Opcodes.FLOAD, "java/lang/Float.floatToRawIntBits(F)I", true, 0xFFFF_FFFFL) {
        @Override
        public long word(Object boxed) {
            return Integer.toUnsignedLong(Float.floatToRawIntBits((Float) boxed));
        }

        @Override
        public Object boxed(long word) {
            return Float.intBitsToFloat((int) word);
        }
    },
    DOUBLE(double.class, Double.class, Opcodes.DLOAD, "java/lang/Double.doubleToRawLongBits(D)J", false, 0) {
        @Override
        public long word(Object boxed) {
            return Double.doubleToRawLongBits((Double) boxed);
        }

        @Override
        public Object boxed(long word) {
            return Double.longBitsToDouble(word);
        }
    };

    /** The load instructions of the JVM's class files, by the type they load. */
    private static final class Opcodes {
        static final int ILOAD = 0x15;
        static final int LLOAD = 0x16;
        static final int FLOAD = 0x17;
        static final int DLOAD = 0x18;
    }

    // values() copies its array at every call: of() runs for each argument.
    private static final PrimitiveKind[] KINDS = values();

    private final Class<?> type;
    private final Class<?> boxType;
    private final int loadOpcode;
    private final String bitsMethod;
    private final boolean widensToLong;
    private final long wordMask;

    PrimitiveKind(Class<?> type, Class<?> boxType, int loadOpcode, String bitsMethod, boolean widensToLong,
            long wordMask) {
        this.type = type;
        this.boxType = boxType;
        this.loadOpcode = loadOpcode;
        this.bitsMethod = bitsMethod;
        this.widensToLong = widensToLong;
        this.wordMask = wordMask;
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

    public Class<?> type() {
        return type;
    }

    public Class<?> boxType() {
        return boxType;
    }

    /** The type's descriptor in class files, such as {@code J}. */
    public String descriptor() {
        return type.descriptorString();
    }

    /** The local variable slots a value of this kind takes. */
    public int slots() {
        return type == long.class || type == double.class ? 2 : 1;
    }

    /** The opcode that loads a local of this kind. */
    public int loadOpcode() {
        return loadOpcode;
    }

    /**
     * The static method that turns a loaded value into its bits, as
     * {@code owner.name(descriptor)}; null when the value is its own bits.
     */
    public String bitsMethod() {
        return bitsMethod;
    }

    /** Whether the bits are an int, to be widened to a long with {@code i2l}. */
    public boolean widensToLong() {
        return widensToLong;
    }

    /** The mask that zero-extends the widened bits; 0 when none is needed. */
    public long wordMask() {
        return wordMask;
    }
}
