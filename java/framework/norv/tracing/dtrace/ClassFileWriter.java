package norv.tracing.dtrace;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.util.HashMap;
import java.util.Map;

/**
 * A class file as the framework writes its generated classes (the provider
 * classes, {@link ProviderClassWriter}, a named module's access class,
 * {@link ModuleAccessWriter}, and the probes' JFR event classes,
 * {@link EventClassWriter}): a constant pool, fields, methods of
 * straight-line code with at most one branch target, and the annotations of
 * the class and its fields. Class file
 * version 55 (Java 11, the oldest JDK the framework runs on, so that the
 * classes are valid on every JDK they are defined in): a method's one branch
 * target needs a single StackMapTable frame, the same locals as on entry and
 * an empty stack, which is all the verifier asks of this code.
 */
final class ClassFileWriter {
    private static final int VERSION = 55;

    /** The access flags used here. */
    static final class Access {
        static final int PUBLIC = 0x0001;
        static final int STATIC = 0x0008;
        static final int FINAL = 0x0010;
        static final int SUPER = 0x0020;
        static final int SYNTHETIC = 0x1000;

        private Access() {}
    }

    /** The instructions used here, by their names in the JVM specification of class files. */
    static final class Op {
        static final int ACONST_NULL = 0x01;
        static final int ICONST_0 = 0x03;
        static final int LCONST_0 = 0x09;
        static final int BIPUSH = 0x10;
        static final int SIPUSH = 0x11;
        static final int LDC_W = 0x13;
        static final int LDC2_W = 0x14;
        static final int ILOAD = 0x15;
        static final int LLOAD = 0x16;
        static final int FLOAD = 0x17;
        static final int DLOAD = 0x18;
        static final int ALOAD = 0x19;
        static final int ALOAD_0 = 0x2a;
        static final int ALOAD_1 = 0x2b;
        static final int ASTORE = 0x3a;
        static final int ASTORE_0 = 0x4b;
        static final int ASTORE_1 = 0x4c;
        static final int AASTORE = 0x53;
        static final int POP = 0x57;
        static final int DUP = 0x59;
        static final int LAND = 0x7f;
        static final int I2L = 0x85;
        static final int IFEQ = 0x99;
        static final int RETURN = 0xb1;
        static final int GETFIELD = 0xb4;
        static final int PUTFIELD = 0xb5;
        static final int INVOKEVIRTUAL = 0xb6;
        static final int INVOKESPECIAL = 0xb7;
        static final int INVOKESTATIC = 0xb8;
        static final int NEW = 0xbb;
        static final int ANEWARRAY = 0xbd;

        private Op() {}

        /** The instruction that loads a local of this type. */
        static int load(Class<?> type) {
            if (type == long.class) {
                return LLOAD;
            }
            if (type == float.class) {
                return FLOAD;
            }
            if (type == double.class) {
                return DLOAD;
            }
            return type.isPrimitive() ? ILOAD : ALOAD;
        }
    }

    // A type's descriptor, as Class.descriptorString (Java 12) gives it;
    // written here rather than asked of MethodType, off the first
    // activation's path into java.lang.invoke.
    static String descriptorOf(Class<?> type) {
        if (type.isArray()) {
            return type.getName().replace('.', '/');
        }
        if (!type.isPrimitive()) {
            return "L" + type.getName().replace('.', '/') + ";";
        }
        if (type == void.class) {
            return "V";
        }
        if (type == boolean.class) {
            return "Z";
        }
        if (type == long.class) {
            return "J";
        }
        return String.valueOf(Character.toUpperCase(type.getName().charAt(0)));
    }

    /** The local variable slots a value of this type takes. */
    static int slots(Class<?> type) {
        return type == long.class || type == double.class ? 2 : 1;
    }

    /** The constant pool tags used here. */
    private static final class Tag {
        static final int UTF8 = 1;
        static final int INTEGER = 3;
        static final int LONG = 5;
        static final int CLASS = 7;
        static final int STRING = 8;
        static final int FIELDREF = 9;
        static final int METHODREF = 10;
        static final int NAME_AND_TYPE = 12;
    }

    /** The StackMapTable frame types used here. */
    private static final class Frame {
        static final int SAME_LAST = 63;  // same_frame: the offset delta in the type itself
        static final int SAME_EXTENDED = 251;
    }

    final ConstantPool pool = new ConstantPool();
    private final ByteArrayOutputStream methods = new ByteArrayOutputStream();
    private final DataOutputStream methodsOut = new DataOutputStream(methods);
    private int methodCount;
    private final ByteArrayOutputStream fields = new ByteArrayOutputStream();
    private final DataOutputStream fieldsOut = new DataOutputStream(fields);
    private int fieldCount;
    private byte[] classAnnotations;

    /**
     * A field: its access, name, descriptor, and the body of its
     * RuntimeVisibleAnnotations attribute (the count, then the annotations),
     * or null for none.
     */
    void field(int access, String name, String descriptor, byte[] annotations) {
        try {
            fieldsOut.writeShort(access);
            fieldsOut.writeShort(pool.utf8(name));
            fieldsOut.writeShort(pool.utf8(descriptor));
            writeAnnotations(fieldsOut, annotations);
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
        fieldCount++;
    }

    /** The body of the class's RuntimeVisibleAnnotations attribute, as {@link #field} takes it. */
    void classAnnotations(byte[] annotations) {
        classAnnotations = annotations;
    }

    // The attributes of a field or class: none, or its annotations alone.
    private void writeAnnotations(DataOutputStream out, byte[] annotations) throws IOException {
        if (annotations == null) {
            out.writeShort(0);
            return;
        }
        out.writeShort(1);
        out.writeShort(pool.utf8("RuntimeVisibleAnnotations"));
        out.writeInt(annotations.length);
        out.write(annotations);
    }

    /**
     * A method: its access, name, descriptor, code, the stack and locals it
     * needs, and the offset of its one branch target, or -1 for none.
     */
    void method(int access, String name, String descriptor, Code code, int maxStack, int maxLocals, int frameAt) {
        try {
            writeMethod(access, name, descriptor, code, maxStack, maxLocals, frameAt);
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
        methodCount++;
    }

    private void writeMethod(int access, String name, String descriptor, Code code, int maxStack, int maxLocals,
            int frameAt) throws IOException {
        byte[] frames = null;
        if (frameAt >= 0) {
            // One frame, the same locals as on entry and nothing on the stack.
            ByteArrayOutputStream table = new ByteArrayOutputStream();
            try (DataOutputStream entries = new DataOutputStream(table)) {
                entries.writeShort(1);
                if (frameAt <= Frame.SAME_LAST) {
                    entries.writeByte(frameAt);
                } else {
                    entries.writeByte(Frame.SAME_EXTENDED);
                    entries.writeShort(frameAt);
                }
            }
            frames = table.toByteArray();
        }
        DataOutputStream out = methodsOut;
        out.writeShort(access);
        out.writeShort(pool.utf8(name));
        out.writeShort(pool.utf8(descriptor));
        out.writeShort(1);
        byte[] body = code.bytes();
        int attributeLength = 2 + 2 + 4 + body.length + 2 + 2 + (frames == null ? 0 : 6 + frames.length);
        out.writeShort(pool.utf8("Code"));
        out.writeInt(attributeLength);
        out.writeShort(maxStack);
        out.writeShort(maxLocals);
        out.writeInt(body.length);
        out.write(body);
        out.writeShort(0);  // exception table
        if (frames == null) {
            out.writeShort(0);
        } else {
            out.writeShort(1);
            out.writeShort(pool.utf8("StackMapTable"));
            out.writeInt(frames.length);
            out.write(frames);
        }
    }

    /** The class file, its classes given by internal name; the methods as added. */
    byte[] classFile(int access, String thisClass, String superClass, String... interfaces) {
        int self = pool.classRef(thisClass);
        int parent = pool.classRef(superClass);
        int[] implemented = new int[interfaces.length];
        for (int index = 0; index < interfaces.length; index++) {
            implemented[index] = pool.classRef(interfaces[index]);
        }
        // The attributes' names go into the pool before it is written.
        ByteArrayOutputStream attributes = new ByteArrayOutputStream();
        try (DataOutputStream out = new DataOutputStream(attributes)) {
            writeAnnotations(out, classAnnotations);
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (DataOutputStream out = new DataOutputStream(bytes)) {
            out.writeInt(0xCAFEBABE);
            out.writeShort(0);
            out.writeShort(VERSION);
            pool.writeTo(out);
            out.writeShort(access);
            out.writeShort(self);
            out.writeShort(parent);
            out.writeShort(implemented.length);
            for (int index : implemented) {
                out.writeShort(index);
            }
            out.writeShort(fieldCount);
            fieldsOut.flush();
            fields.writeTo(out);
            out.writeShort(methodCount);
            methodsOut.flush();
            methods.writeTo(out);
            attributes.writeTo(out);
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
        return bytes.toByteArray();
    }

    /** The bytes of one method's code. */
    static final class Code {
        private final ByteArrayOutputStream bytes = new ByteArrayOutputStream();

        Code op(int opcode) {
            bytes.write(opcode);
            return this;
        }

        Code u1(int value) {
            if (value > 0xff) {
                throw new IllegalArgumentException("local slot " + value);
            }
            bytes.write(value);
            return this;
        }

        Code u2(int value) {
            bytes.write(value >>> 8);
            bytes.write(value);
            return this;
        }

        void pushInt(int value, ConstantPool pool) {
            if (value <= 5) {
                op(Op.ICONST_0 + value);
            } else if (value <= Byte.MAX_VALUE) {
                op(Op.BIPUSH).u1(value);
            } else if (value <= Short.MAX_VALUE) {
                op(Op.SIPUSH).u2(value);
            } else {
                op(Op.LDC_W).u2(pool.intConstant(value));
            }
        }

        int length() {
            return bytes.size();
        }

        void patch(int at, int offset) {
            byte[] current = bytes.toByteArray();
            current[at] = (byte) (offset >>> 8);
            current[at + 1] = (byte) offset;
            bytes.reset();
            bytes.write(current, 0, current.length);
        }

        byte[] bytes() {
            return bytes.toByteArray();
        }
    }

    /** The constant pool, each entry written once. */
    static final class ConstantPool {
        private final ByteArrayOutputStream entries = new ByteArrayOutputStream();
        private final DataOutputStream out = new DataOutputStream(entries);
        private final Map<String, Integer> indexes = new HashMap<>();
        private int next = 1;

        // Each entry is written in plain code rather than through a lambda: a
        // provider's class is written on the first activation's path.
        int utf8(String text) {
            String key = "U" + text;
            Integer known = indexes.get(key);
            if (known != null) {
                return known;
            }
            try {
                out.writeByte(Tag.UTF8);
                out.writeUTF(text);
            } catch (IOException impossible) {
                throw new UncheckedIOException(impossible);
            }
            return added(key, 1);
        }

        int classRef(String internalName) {
            return ofIndexes("C" + internalName, Tag.CLASS, utf8(internalName), -1);
        }

        int string(String text) {
            return ofIndexes("S" + text, Tag.STRING, utf8(text), -1);
        }

        int intConstant(int value) {
            return number("I" + value, Tag.INTEGER, value, 1);
        }

        // A long takes two entries of the pool.
        int longConstant(long value) {
            return number("J" + value, Tag.LONG, value, 2);
        }

        int fieldRef(String owner, String name, String descriptor) {
            return memberRef(Tag.FIELDREF, owner, name, descriptor);
        }

        int methodRef(String owner, String name, String descriptor) {
            return memberRef(Tag.METHODREF, owner, name, descriptor);
        }

        private int memberRef(int tag, String owner, String name, String descriptor) {
            int ownerIndex = classRef(owner);
            int nameIndex = utf8(name);
            int typeIndex = utf8(descriptor);
            int nameAndType = ofIndexes("N" + name + " " + descriptor, Tag.NAME_AND_TYPE, nameIndex, typeIndex);
            return ofIndexes("M" + tag + owner + "." + name + descriptor, tag, ownerIndex, nameAndType);
        }

        // An entry of one index, or of two; second is -1 for one.
        private int ofIndexes(String key, int tag, int first, int second) {
            Integer known = indexes.get(key);
            if (known != null) {
                return known;
            }
            entries.write(tag);
            writeShort(first);
            if (second >= 0) {
                writeShort(second);
            }
            return added(key, 1);
        }

        // An int (width 1) or a long (width 2), big-endian.
        private int number(String key, int tag, long value, int width) {
            Integer known = indexes.get(key);
            if (known != null) {
                return known;
            }
            entries.write(tag);
            for (int shift = width * 32 - 8; shift >= 0; shift -= 8) {
                entries.write((int) (value >>> shift));
            }
            return added(key, width);
        }

        private void writeShort(int value) {
            entries.write(value >>> 8);
            entries.write(value);
        }

        private int added(String key, int width) {
            int index = next;
            next += width;
            indexes.put(key, index);
            return index;
        }

        void writeTo(DataOutputStream target) throws IOException {
            out.flush();
            target.writeShort(next);
            entries.writeTo(target);
        }
    }
}
