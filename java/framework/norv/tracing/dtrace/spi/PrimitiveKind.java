package norv.tracing.dtrace.spi;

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

    public Class<?> type() {
        return type;
    }

    public Class<?> boxType() {
        return boxType;
    }
}
