package norv.tracing.dtrace;

import java.lang.reflect.Method;
import java.util.List;
import norv.tracing.dtrace.ClassFileWriter.Access;
import norv.tracing.dtrace.ClassFileWriter.Code;
import norv.tracing.dtrace.ClassFileWriter.ConstantPool;
import norv.tracing.dtrace.ClassFileWriter.Op;
import norv.tracing.dtrace.spi.PrimitiveKind;

/**
 * Writes the class file of a generated provider: a public final class that
 * extends {@link GeneratedProvider}, implements the provider interface and
 * implements each probe method as
 * <pre>{@code
 * public void orderStart(long id, Object customer) {
 *     ProbeGate gate = this.gate;
 *     if (gate.isRaised(3)) {
 *         gate.fire(3, id, 0, 0, 0, 0, 0, null, customer, null, null, null, null);
 *     }
 * }
 * }</pre>
 * with the arguments as {@link norv.tracing.dtrace.spi.ProbeFiring} describes
 * them ({@link PrimitiveKind}), or boxed into an array for a probe of more
 * than six parameters. {@code toString}, {@code equals} and {@code hashCode}
 * are inherited. The class file's parts are {@link ClassFileWriter}'s.
 */
final class ProviderClassWriter {
    private static final int WORD_ARGUMENTS = 6;
    private static final String SUPERCLASS = GeneratedProvider.class.getName().replace('.', '/');
    private static final String STATE_DESCRIPTOR = ClassFileWriter.descriptorOf(ProviderState.class);
    private static final String GATE = ProbeGate.class.getName().replace('.', '/');
    private static final String GATE_DESCRIPTOR = ClassFileWriter.descriptorOf(ProbeGate.class);
    private static final String WORD_FIRE = "(IJJJJJJLjava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;"
            + "Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)V";
    private static final String BOXED_FIRE = "(I[Ljava/lang/Object;)V";

    private final ClassFileWriter file = new ClassFileWriter();
    private final ConstantPool pool = file.pool;

    private ProviderClassWriter() {}

    /**
     * The class file of {@code className} (a binary name) implementing the
     * interface, whose probe methods are {@code probes}, in flag index order.
     */
    static byte[] write(String className, Class<?> providerInterface, List<Method> probes) {
        ProviderClassWriter writer = new ProviderClassWriter();
        writer.constructor();
        int gateField = writer.pool.fieldRef(SUPERCLASS, "gate", GATE_DESCRIPTOR);
        for (int index = 0; index < probes.size(); index++) {
            writer.probeMethod(gateField, index, probes.get(index));
        }
        return writer.file.classFile(Access.PUBLIC | Access.FINAL | Access.SUPER | Access.SYNTHETIC,
                className.replace('.', '/'), SUPERCLASS, providerInterface.getName().replace('.', '/'));
    }

    private void constructor() {
        String descriptor = "(" + STATE_DESCRIPTOR + ")V";
        Code code = new Code();
        code.op(Op.ALOAD_0);
        code.op(Op.ALOAD_1);
        code.op(Op.INVOKESPECIAL).u2(pool.methodRef(SUPERCLASS, "<init>", descriptor));
        code.op(Op.RETURN);
        file.method(Access.PUBLIC, "<init>", descriptor, code, 2, 2, -1);
    }

    private void probeMethod(int gateField, int index, Method probe) {
        Class<?>[] parameters = probe.getParameterTypes();
        int[] slotOf = new int[parameters.length];
        int gateLocal = 1;
        for (int at = 0; at < parameters.length; at++) {
            slotOf[at] = gateLocal;
            gateLocal += ClassFileWriter.slots(parameters[at]);
        }
        Code code = new Code();
        code.op(Op.ALOAD_0);
        code.op(Op.GETFIELD).u2(gateField);
        code.op(Op.ASTORE).u1(gateLocal);
        code.op(Op.ALOAD).u1(gateLocal);
        code.pushInt(index, pool);
        code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef(GATE, "isRaised", "(I)Z"));
        int branch = code.length();
        code.op(Op.IFEQ).u2(0);  // to the return, patched below
        code.op(Op.ALOAD).u1(gateLocal);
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
            code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef(GATE, "fire", WORD_FIRE));
        } else {
            code.pushInt(parameters.length, pool);
            code.op(Op.ANEWARRAY).u2(pool.classRef("java/lang/Object"));
            for (int at = 0; at < parameters.length; at++) {
                code.op(Op.DUP);
                code.pushInt(at, pool);
                boxed(code, parameters[at], slotOf[at]);
                code.op(Op.AASTORE);
            }
            code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef(GATE, "fire", BOXED_FIRE));
        }
        int target = code.length();
        code.patch(branch + 1, target - branch);
        code.op(Op.RETURN);
        // gate, index, six words (two slots each), six references, and a
        // float's mask on top; the boxed path needs less.
        file.method(Access.PUBLIC, probe.getName(), methodDescriptor(probe), code,
                2 + 2 * WORD_ARGUMENTS + WORD_ARGUMENTS + 4, gateLocal + 1, target);
    }

    // The argument as the 64-bit word PrimitiveKind describes: an int-sized
    // value widened (sign-extended, char and boolean being unsigned already),
    // a float's raw bits zero-extended, a double's raw bits.
    private void word(Code code, PrimitiveKind kind, int slot) {
        code.op(Op.load(kind.type())).u1(slot);
        switch (kind) {
            case LONG:
                break;
            case DOUBLE:
                code.op(Op.INVOKESTATIC).u2(pool.methodRef("java/lang/Double", "doubleToRawLongBits", "(D)J"));
                break;
            case FLOAT:
                code.op(Op.INVOKESTATIC).u2(pool.methodRef("java/lang/Float", "floatToRawIntBits", "(F)I"));
                code.op(Op.I2L);
                code.op(Op.LDC2_W).u2(pool.longConstant(0xFFFF_FFFFL));
                code.op(Op.LAND);
                break;
            default:
                code.op(Op.I2L);
                break;
        }
    }

    private void boxed(Code code, Class<?> type, int slot) {
        PrimitiveKind kind = PrimitiveKind.of(type);
        code.op(Op.load(type)).u1(slot);
        if (kind != null) {
            String box = kind.boxType().getName().replace('.', '/');
            code.op(Op.INVOKESTATIC)
                    .u2(pool.methodRef(box, "valueOf",
                            "(" + ClassFileWriter.descriptorOf(type) + ")L" + box + ";"));
        }
    }

    static String methodDescriptor(Method method) {
        StringBuilder descriptor = new StringBuilder("(");
        for (Class<?> parameter : method.getParameterTypes()) {
            descriptor.append(ClassFileWriter.descriptorOf(parameter));
        }
        return descriptor.append(')').append(ClassFileWriter.descriptorOf(method.getReturnType())).toString();
    }
}
