package norv.tracing.dtrace;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.lang.reflect.Method;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Writes the class file of a generated provider: a public final class that
 * implements the provider interface, holds the provider's {@link ProbeGate}
 * and implements each probe method as
 * <pre>{@code
 * public void orderStart(long id, Object customer) {
 *     if (gate.isEnabled(3)) {
 *         gate.fire(3, id, 0, 0, 0, 0, 0, null, customer, null, null, null, null);
 *     }
 * }
 * }</pre>
 * with the arguments widened as {@link norv.tracing.dtrace.spi.ProbeFiring}
 * describes, or boxed into an array for a probe of more than six parameters.
 * {@code toString} is the gate's; {@code equals} and {@code hashCode} are
 * Object's, identity.
 *
 * <p>Class file version 61 (Java 17): the one branch of each probe method needs
 * a single StackMapTable frame, the same locals as on entry and an empty
 * stack, which is all the verifier asks of this code.
 */
final class ProviderClassWriter {
    private static final int VERSION = 61;
    private static final int ACC_PUBLIC = 0x0001;
    private static final int ACC_PRIVATE = 0x0002;
    private static final int ACC_FINAL = 0x0010;
    private static final int ACC_SUPER = 0x0020;
    private static final int ACC_SYNTHETIC = 0x1000;

    private static final int WORD_ARGUMENTS = 6;
    private static final String GATE = "norv/tracing/dtrace/ProbeGate";
    private static final String GATE_DESCRIPTOR = "L" + GATE + ";";
    private static final String WORD_FIRE = "(IJJJJJJLjava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;"
            + "Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)V";

    private final ConstantPool pool = new ConstantPool();

    private ProviderClassWriter() {}

    /**
     * The class file of {@code className} (a binary name) implementing the
     * interface, whose probe methods are {@code probes}, in gate index order.
     */
    static byte[] write(String className, Class<?> providerInterface, List<Method> probes) {
        return new ProviderClassWriter().classFile(className.replace('.', '/'), providerInterface, probes);
    }

    private byte[] classFile(String internalName, Class<?> providerInterface, List<Method> probes) {
        int thisClass = pool.classRef(internalName);
        int superClass = pool.classRef("java/lang/Object");
        int implemented = pool.classRef(providerInterface.getName().replace('.', '/'));
        int gateField = pool.fieldRef(internalName, "gate", GATE_DESCRIPTOR);

        ByteArrayOutputStream methods = new ByteArrayOutputStream();
        int methodCount = 0;
        try (DataOutputStream out = new DataOutputStream(methods)) {
            constructor(out, gateField);
            methodCount++;
            toStringMethod(out, gateField);
            methodCount++;
            for (int index = 0; index < probes.size(); index++) {
                probeMethod(out, gateField, index, probes.get(index));
                methodCount++;
            }
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
        int gateName = pool.utf8("gate");
        int gateType = pool.utf8(GATE_DESCRIPTOR);

        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (DataOutputStream out = new DataOutputStream(bytes)) {
            out.writeInt(0xCAFEBABE);
            out.writeShort(0);
            out.writeShort(VERSION);
            pool.writeTo(out);
            out.writeShort(ACC_PUBLIC | ACC_FINAL | ACC_SUPER | ACC_SYNTHETIC);
            out.writeShort(thisClass);
            out.writeShort(superClass);
            out.writeShort(1);
            out.writeShort(implemented);
            out.writeShort(1);  // fields
            out.writeShort(ACC_PRIVATE | ACC_FINAL);
            out.writeShort(gateName);
            out.writeShort(gateType);
            out.writeShort(0);
            out.writeShort(methodCount);
            methods.writeTo(out);
            out.writeShort(0);  // class attributes
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
        return bytes.toByteArray();
    }

    private void constructor(DataOutputStream out, int gateField) throws IOException {
        Code code = new Code();
        code.op(0x2a);  // aload_0
        code.op(0xb7).u2(pool.methodRef("java/lang/Object", "<init>", "()V"));  // invokespecial
        code.op(0x2a);
        code.op(0x2b);  // aload_1
        code.op(0xb5).u2(gateField);  // putfield
        code.op(0xb1);  // return
        method(out, "<init>", "(" + GATE_DESCRIPTOR + ")V", code, 2, 2, -1);
    }

    private void toStringMethod(DataOutputStream out, int gateField) throws IOException {
        Code code = new Code();
        code.op(0x2a);
        code.op(0xb4).u2(gateField);  // getfield
        code.op(0xb6).u2(pool.methodRef(GATE, "toString", "()Ljava/lang/String;"));  // invokevirtual
        code.op(0xb0);  // areturn
        method(out, "toString", "()Ljava/lang/String;", code, 1, 1, -1);
    }

    private void probeMethod(DataOutputStream out, int gateField, int index, Method probe) throws IOException {
        Class<?>[] parameters = probe.getParameterTypes();
        int locals = 1;
        for (Class<?> parameter : parameters) {
            locals += slots(parameter);
        }
        Code code = new Code();
        code.op(0x2a);
        code.op(0xb4).u2(gateField);
        code.pushInt(index, pool);
        code.op(0xb6).u2(pool.methodRef(GATE, "isEnabled", "(I)Z"));
        int branch = code.length();
        code.op(0x99).u2(0);  // ifeq to the return, patched below
        code.op(0x2a);
        code.op(0xb4).u2(gateField);
        code.pushInt(index, pool);
        if (parameters.length <= WORD_ARGUMENTS) {
            int slot = 1;
            int[] slotOf = new int[parameters.length];
            for (int at = 0; at < parameters.length; at++) {
                slotOf[at] = slot;
                slot += slots(parameters[at]);
            }
            for (int at = 0; at < WORD_ARGUMENTS; at++) {
                if (at < parameters.length && parameters[at].isPrimitive()) {
                    word(code, parameters[at], slotOf[at]);
                } else {
                    code.op(0x09);  // lconst_0
                }
            }
            for (int at = 0; at < WORD_ARGUMENTS; at++) {
                if (at < parameters.length && !parameters[at].isPrimitive()) {
                    code.op(0x19).u1(slotOf[at]);  // aload
                } else {
                    code.op(0x01);  // aconst_null
                }
            }
            code.op(0xb6).u2(pool.methodRef(GATE, "fire", WORD_FIRE));
        } else {
            code.pushInt(parameters.length, pool);
            code.op(0xbd).u2(pool.classRef("java/lang/Object"));  // anewarray
            int slot = 1;
            for (int at = 0; at < parameters.length; at++) {
                code.op(0x59);  // dup
                code.pushInt(at, pool);
                boxed(code, parameters[at], slot);
                code.op(0x53);  // aastore
                slot += slots(parameters[at]);
            }
            code.op(0xb6).u2(pool.methodRef(GATE, "fire", "(I[Ljava/lang/Object;)V"));
        }
        int target = code.length();
        code.patch(branch + 1, target - branch);
        code.op(0xb1);
        // gate, index, six words (two slots each), six references, and the
        // float's mask on top; the boxed path needs less.
        method(out, probe.getName(), descriptor(probe), code, 2 + 2 * WORD_ARGUMENTS + WORD_ARGUMENTS + 4, locals,
                target);
    }

    // The argument as a 64-bit word: integral types sign-extended (char and
    // boolean load as their unsigned value), float and double as raw bits.
    private void word(Code code, Class<?> type, int slot) {
        if (type == long.class) {
            code.op(0x16).u1(slot);  // lload
        } else if (type == double.class) {
            code.op(0x18).u1(slot);  // dload
            code.op(0xb8).u2(pool.methodRef("java/lang/Double", "doubleToRawLongBits", "(D)J"));
        } else if (type == float.class) {
            code.op(0x17).u1(slot);  // fload
            code.op(0xb8).u2(pool.methodRef("java/lang/Float", "floatToRawIntBits", "(F)I"));
            code.op(0x85);  // i2l
            code.op(0x14).u2(pool.longConstant(0xFFFF_FFFFL));  // ldc2_w
            code.op(0x7f);  // land
        } else {
            code.op(0x15).u1(slot);  // iload
            code.op(0x85);
        }
    }

    private void boxed(Code code, Class<?> type, int slot) {
        if (!type.isPrimitive()) {
            code.op(0x19).u1(slot);
            return;
        }
        String box;
        String descriptor;
        int load;
        if (type == long.class) {
            box = "java/lang/Long";
            descriptor = "J";
            load = 0x16;
        } else if (type == double.class) {
            box = "java/lang/Double";
            descriptor = "D";
            load = 0x18;
        } else if (type == float.class) {
            box = "java/lang/Float";
            descriptor = "F";
            load = 0x17;
        } else {
            load = 0x15;
            descriptor = descriptorOf(type);
            box = type == int.class ? "java/lang/Integer"
                    : type == boolean.class ? "java/lang/Boolean"
                    : type == char.class ? "java/lang/Character"
                    : type == byte.class ? "java/lang/Byte" : "java/lang/Short";
        }
        code.op(load).u1(slot);
        code.op(0xb8).u2(pool.methodRef(box, "valueOf", "(" + descriptor + ")L" + box + ";"));
    }

    private void method(DataOutputStream out, String name, String descriptor, Code code, int maxStack,
            int maxLocals, int frameAt) throws IOException {
        byte[] frames = null;
        if (frameAt >= 0) {
            // One frame, the same locals as on entry and nothing on the stack.
            ByteArrayOutputStream table = new ByteArrayOutputStream();
            try (DataOutputStream entries = new DataOutputStream(table)) {
                entries.writeShort(1);
                if (frameAt <= 63) {
                    entries.writeByte(frameAt);  // same_frame
                } else {
                    entries.writeByte(251);  // same_frame_extended
                    entries.writeShort(frameAt);
                }
            }
            frames = table.toByteArray();
        }
        out.writeShort(ACC_PUBLIC);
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
        return type == long.class || type == double.class ? 2 : 1;
    }

    static String descriptor(Method method) {
        StringBuilder descriptor = new StringBuilder("(");
        for (Class<?> parameter : method.getParameterTypes()) {
            descriptor.append(descriptorOf(parameter));
        }
        return descriptor.append(")V").toString();
    }

    private static String descriptorOf(Class<?> type) {
        if (type.isArray()) {
            return type.getName().replace('.', '/');
        }
        if (!type.isPrimitive()) {
            return "L" + type.getName().replace('.', '/') + ";";
        }
        if (type == long.class) {
            return "J";
        }
        if (type == boolean.class) {
            return "Z";
        }
        return String.valueOf(Character.toUpperCase(type.getName().charAt(0)));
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
                op(0x03 + value);  // iconst_<n>
            } else if (value <= Byte.MAX_VALUE) {
                op(0x10).u1(value);  // bipush
            } else if (value <= Short.MAX_VALUE) {
                op(0x11).u2(value);  // sipush
            } else {
                op(0x13).u2(pool.intConstant(value));  // ldc_w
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
            return entry("U" + text, 1, () -> out.writeUTF(text), 1);
        }

        int classRef(String internalName) {
            int name = utf8(internalName);
            return entry("C" + internalName, 7, () -> out.writeShort(name), 1);
        }

        int intConstant(int value) {
            return entry("I" + value, 3, () -> out.writeInt(value), 1);
        }

        int longConstant(long value) {
            return entry("J" + value, 5, () -> out.writeLong(value), 2);
        }

        int fieldRef(String owner, String name, String descriptor) {
            return memberRef(9, owner, name, descriptor);
        }

        int methodRef(String owner, String name, String descriptor) {
            return memberRef(10, owner, name, descriptor);
        }

        private int memberRef(int tag, String owner, String name, String descriptor) {
            int ownerIndex = classRef(owner);
            int nameIndex = utf8(name);
            int typeIndex = utf8(descriptor);
            int nameAndType = entry("N" + name + " " + descriptor, 12, () -> {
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
