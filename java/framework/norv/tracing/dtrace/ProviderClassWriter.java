package norv.tracing.dtrace;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.lang.reflect.Method;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import norv.tracing.dtrace.spi.PrimitiveKind;

/**
 * Writes the class file of a generated provider: a public final class that
 * extends {@link GeneratedProvider}, implements the provider interface and
 * implements each probe method as
 * <pre>{@code
 * public void orderStart(long id, Object customer) {
 *     ProbeFlags flags = this.flags;
 *     if (flags.isRaised(3)) {
 *         flags.fire(3, id, 0, 0, 0, 0, 0, null, customer, null, null, null, null);
 *     }
 * }
 * }</pre>
 * with the arguments as {@link norv.tracing.dtrace.spi.ProbeFiring} describes
 * them ({@link PrimitiveKind}), or boxed into an array for a probe of more
 * than six parameters. {@code toString}, {@code equals} and {@code hashCode}
 * are inherited.
 *
 * <p>Class file version 61 (Java 17): the one branch of each probe method needs
 * a single StackMapTable frame, the same locals as on entry and an empty
 * stack, which is all the verifier asks of this code.
 */
final class ProviderClassWriter {
    private static final int VERSION = 61;

    /** The access flags used here. */
    private static final class Access {
        static final int PUBLIC = 0x0001;
        static final int FINAL = 0x0010;
        static final int SUPER = 0x0020;
        static final int SYNTHETIC = 0x1000;
    }

    /** The instructions used here, by their names in the JVM specification of class files. */
    private static final class Op {
        static final int ACONST_NULL = 0x01;
        static final int ICONST_0 = 0x03;
        static final int LCONST_0 = 0x09;
        static final int BIPUSH = 0x10;
        static final int SIPUSH = 0x11;
        static final int LDC_W = 0x13;
        static final int LDC2_W = 0x14;
        static final int ALOAD = 0x19;
        static final int ALOAD_0 = 0x2a;
        static final int ALOAD_1 = 0x2b;
        static final int ASTORE = 0x3a;
        static final int AASTORE = 0x53;
        static final int DUP = 0x59;
        static final int LAND = 0x7f;
        static final int I2L = 0x85;
        static final int IFEQ = 0x99;
        static final int RETURN = 0xb1;
        static final int GETFIELD = 0xb4;
        static final int INVOKEVIRTUAL = 0xb6;
        static final int INVOKESPECIAL = 0xb7;
        static final int INVOKESTATIC = 0xb8;
        static final int ANEWARRAY = 0xbd;
    }

    /** The constant pool tags used here. */
    private static final class Tag {
        static final int UTF8 = 1;
        static final int INTEGER = 3;
        static final int LONG = 5;
        static final int CLASS = 7;
        static final int FIELDREF = 9;
        static final int METHODREF = 10;
        static final int NAME_AND_TYPE = 12;
    }

    /** The StackMapTable frame types used here. */
    private static final class Frame {
        static final int SAME_LAST = 63;  // same_frame: the offset delta in the type itself
        static final int SAME_EXTENDED = 251;
    }

    private static final int WORD_ARGUMENTS = 6;
    private static final String SUPERCLASS = GeneratedProvider.class.getName().replace('.', '/');
    private static final String STATE_DESCRIPTOR = ProviderState.class.descriptorString();
    private static final String FLAGS = ProbeFlags.class.getName().replace('.', '/');
    private static final String FLAGS_DESCRIPTOR = ProbeFlags.class.descriptorString();
    private static final String WORD_FIRE = "(IJJJJJJLjava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;"
            + "Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)V";
    private static final String BOXED_FIRE = "(I[Ljava/lang/Object;)V";

    private final ConstantPool pool = new ConstantPool();

    private ProviderClassWriter() {}

    /**
     * The class file of {@code className} (a binary name) implementing the
     * interface, whose probe methods are {@code probes}, in flag index order.
     */
    static byte[] write(String className, Class<?> providerInterface, List<Method> probes) {
        return new ProviderClassWriter().classFile(className.replace('.', '/'), providerInterface, probes);
    }

    private byte[] classFile(String internalName, Class<?> providerInterface, List<Method> probes) {
        int thisClass = pool.classRef(internalName);
        int superClass = pool.classRef(SUPERCLASS);
        int implemented = pool.classRef(providerInterface.getName().replace('.', '/'));
        int flagsField = pool.fieldRef(SUPERCLASS, "flags", FLAGS_DESCRIPTOR);

        ByteArrayOutputStream methods = new ByteArrayOutputStream();
        int methodCount = 0;
        try (DataOutputStream out = new DataOutputStream(methods)) {
            constructor(out);
            methodCount++;
            for (int index = 0; index < probes.size(); index++) {
                probeMethod(out, flagsField, index, probes.get(index));
                methodCount++;
            }
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }

        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (DataOutputStream out = new DataOutputStream(bytes)) {
            out.writeInt(0xCAFEBABE);
            out.writeShort(0);
            out.writeShort(VERSION);
            pool.writeTo(out);
            out.writeShort(Access.PUBLIC | Access.FINAL | Access.SUPER | Access.SYNTHETIC);
            out.writeShort(thisClass);
            out.writeShort(superClass);
            out.writeShort(1);
            out.writeShort(implemented);
            out.writeShort(0);  // fields: the flags are the superclass's
            out.writeShort(methodCount);
            methods.writeTo(out);
            out.writeShort(0);  // class attributes
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
        return bytes.toByteArray();
    }

    private void constructor(DataOutputStream out) throws IOException {
        String descriptor = "(" + STATE_DESCRIPTOR + ")V";
        Code code = new Code();
        code.op(Op.ALOAD_0);
        code.op(Op.ALOAD_1);
        code.op(Op.INVOKESPECIAL).u2(pool.methodRef(SUPERCLASS, "<init>", descriptor));
        code.op(Op.RETURN);
        method(out, "<init>", descriptor, code, 2, 2, -1);
    }

    private void probeMethod(DataOutputStream out, int flagsField, int index, Method probe) throws IOException {
        Class<?>[] parameters = probe.getParameterTypes();
        int[] slotOf = new int[parameters.length];
        int flagsLocal = 1;
        for (int at = 0; at < parameters.length; at++) {
            slotOf[at] = flagsLocal;
            flagsLocal += slots(parameters[at]);
        }
        Code code = new Code();
        code.op(Op.ALOAD_0);
        code.op(Op.GETFIELD).u2(flagsField);
        code.op(Op.ASTORE).u1(flagsLocal);
        code.op(Op.ALOAD).u1(flagsLocal);
        code.pushInt(index, pool);
        code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef(FLAGS, "isRaised", "(I)Z"));
        int branch = code.length();
        code.op(Op.IFEQ).u2(0);  // to the return, patched below
        code.op(Op.ALOAD).u1(flagsLocal);
        code.pushInt(index, pool);
        if (parameters.length <= WORD_ARGUMENTS) {
            for (int at = 0; at < WORD_ARGUMENTS; at++) {
                PrimitiveKind kind = at < parameters.length ? PrimitiveKind.of(parameters[at]) : null;
                if (kind != null) {
                    word(code, kind, slotOf[at]);
                } else {
                    code.op(Op.LCONST_0);
                }
            }
            for (int at = 0; at < WORD_ARGUMENTS; at++) {
                if (at < parameters.length && !parameters[at].isPrimitive()) {
                    code.op(Op.ALOAD).u1(slotOf[at]);
                } else {
                    code.op(Op.ACONST_NULL);
                }
            }
            code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef(FLAGS, "fire", WORD_FIRE));
        } else {
            code.pushInt(parameters.length, pool);
            code.op(Op.ANEWARRAY).u2(pool.classRef("java/lang/Object"));
            for (int at = 0; at < parameters.length; at++) {
                code.op(Op.DUP);
                code.pushInt(at, pool);
                boxed(code, parameters[at], slotOf[at]);
                code.op(Op.AASTORE);
            }
            code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef(FLAGS, "fire", BOXED_FIRE));
        }
        int target = code.length();
        code.patch(branch + 1, target - branch);
        code.op(Op.RETURN);
        // flags, index, six words (two slots each), six references, and a
        // float's mask on top; the boxed path needs less.
        method(out, probe.getName(), methodDescriptor(probe), code, 2 + 2 * WORD_ARGUMENTS + WORD_ARGUMENTS + 4,
                flagsLocal + 1, target);
    }

    // The argument as a 64-bit word, as its kind says.
    private void word(Code code, PrimitiveKind kind, int slot) {
        code.op(kind.loadOpcode()).u1(slot);
        if (kind.bitsMethod() != null) {
            code.op(Op.INVOKESTATIC).u2(pool.methodRef(kind.bitsMethod()));
        }
        if (kind.widensToLong()) {
            code.op(Op.I2L);
        }
        if (kind.wordMask() != 0) {
            code.op(Op.LDC2_W).u2(pool.longConstant(kind.wordMask()));
            code.op(Op.LAND);
        }
    }

    private void boxed(Code code, Class<?> type, int slot) {
        PrimitiveKind kind = PrimitiveKind.of(type);
        if (kind == null) {
            code.op(Op.ALOAD).u1(slot);
            return;
        }
        String box = kind.boxType().getName().replace('.', '/');
        code.op(kind.loadOpcode()).u1(slot);
        code.op(Op.INVOKESTATIC).u2(pool.methodRef(box, "valueOf", "(" + kind.descriptor() + ")L" + box + ";"));
    }

    private void method(DataOutputStream out, String name, String descriptor, Code code, int maxStack,
            int maxLocals, int frameAt) throws IOException {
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
        out.writeShort(Access.PUBLIC);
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

    private static int slots(Class<?> type) {
        PrimitiveKind kind = PrimitiveKind.of(type);
        return kind != null ? kind.slots() : 1;
    }

    static String methodDescriptor(Method method) {
        StringBuilder descriptor = new StringBuilder("(");
        for (Class<?> parameter : method.getParameterTypes()) {
            descriptor.append(parameter.descriptorString());
        }
        return descriptor.append(")V").toString();
    }

    /** The bytes of one method's code. */
    private static final class Code {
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
    private static final class ConstantPool {
        private final ByteArrayOutputStream entries = new ByteArrayOutputStream();
        private final DataOutputStream out = new DataOutputStream(entries);
        private final Map<String, Integer> indexes = new HashMap<>();
        private int next = 1;

        int utf8(String text) {
            return entry("U" + text, Tag.UTF8, () -> out.writeUTF(text), 1);
        }

        int classRef(String internalName) {
            int name = utf8(internalName);
            return entry("C" + internalName, Tag.CLASS, () -> out.writeShort(name), 1);
        }

        int intConstant(int value) {
            return entry("I" + value, Tag.INTEGER, () -> out.writeInt(value), 1);
        }

        // A long takes two entries of the pool.
        int longConstant(long value) {
            return entry("J" + value, Tag.LONG, () -> out.writeLong(value), 2);
        }

        int fieldRef(String owner, String name, String descriptor) {
            return memberRef(Tag.FIELDREF, owner, name, descriptor);
        }

        int methodRef(String owner, String name, String descriptor) {
            return memberRef(Tag.METHODREF, owner, name, descriptor);
        }

        /** A method written as {@code owner.name(descriptor)}, as {@link PrimitiveKind#bitsMethod()} gives it. */
        int methodRef(String method) {
            int dot = method.lastIndexOf('.', method.indexOf('('));
            int parenthesis = method.indexOf('(');
            return methodRef(method.substring(0, dot), method.substring(dot + 1, parenthesis),
                    method.substring(parenthesis));
        }

        private int memberRef(int tag, String owner, String name, String descriptor) {
            int ownerIndex = classRef(owner);
            int nameIndex = utf8(name);
            int typeIndex = utf8(descriptor);
            int nameAndType = entry("N" + name + " " + descriptor, Tag.NAME_AND_TYPE, () -> {
                out.writeShort(nameIndex);
                out.writeShort(typeIndex);
            }, 1);
            return entry("M" + tag + owner + "." + name + descriptor, tag, () -> {
                out.writeShort(ownerIndex);
                out.writeShort(nameAndType);
            }, 1);
        }

        private interface Body {
            void write() throws IOException;
        }

        private int entry(String key, int tag, Body body, int width) {
            Integer known = indexes.get(key);
            if (known != null) {
                return known;
            }
            try {
                out.writeByte(tag);
                body.write();
            } catch (IOException impossible) {
                throw new UncheckedIOException(impossible);
            }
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
