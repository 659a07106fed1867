package norv.tracing.dtrace;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.util.Map;
import norv.tracing.dtrace.ClassFileWriter.Access;
import norv.tracing.dtrace.ClassFileWriter.Code;
import norv.tracing.dtrace.ClassFileWriter.ConstantPool;
import norv.tracing.dtrace.ClassFileWriter.Op;
import norv.tracing.dtrace.jfr.EventClassFiles;
import norv.tracing.dtrace.jfr.ProbeDescription;

/**
 * Writes the JFR event class of one probe, as {@link EventClassFiles}
 * describes it: the annotations JFR reads the event type from, one field per
 * argument, and
 * <pre>{@code
 * public static void fire(long id, String customer) {
 *     Probe3 event = new Probe3();
 *     if (event.shouldCommit()) {
 *         event.id = id;
 *         event.customer = customer;
 *         event.commit();
 *     }
 * }
 * }</pre>
 * which is what a hand-written event's caller does: JFR instruments the
 * class as it does any event class, and the JIT compiles the method as it
 * would that caller.
 */
final class EventClassWriter implements EventClassFiles {
    static final EventClassWriter INSTANCE = new EventClassWriter();

    private static final String EVENT = "jdk/jfr/Event";

    private EventClassWriter() {}

    @Override
    public byte[] write(String internalName, ProbeDescription probe) {
        ClassFileWriter file = new ClassFileWriter();
        ConstantPool pool = file.pool;
        Annotations type = new Annotations(pool);
        type.add("Ljdk/jfr/Name;").text("value", probe.eventName());
        type.add("Ljdk/jfr/Label;").text("value", probe.label());
        type.add("Ljdk/jfr/Description;").text("value", probe.description());
        type.add("Ljdk/jfr/Category;").texts("value", probe.category());
        // Nothing is recorded until a recording asks for it.
        type.add("Ljdk/jfr/Enabled;").bool("value", false);
        type.add("Ljdk/jfr/StackTrace;").bool("value", true);
        Map<String, Object> attributes = probe.attributes();
        Annotations.Elements elements = type.add("Lnorv/tracing/dtrace/jfr/ProbeAttributes;");
        for (Map.Entry<String, Object> element : attributes.entrySet()) {
            elements.text(element.getKey(), (String) element.getValue());
        }
        file.classAnnotations(type.bytes());

        StringBuilder parameters = new StringBuilder("(");
        for (int index = 0; index < probe.fieldCount(); index++) {
            Annotations field = new Annotations(pool);
            field.add("Ljdk/jfr/Label;").text("value", probe.fieldName(index));
            field.add("Ljdk/jfr/Description;").text("value", probe.fieldDescription(index));
            String descriptor = ClassFileWriter.descriptorOf(probe.fieldType(index));
            file.field(0, probe.fieldName(index), descriptor, field.bytes());
            parameters.append(descriptor);
        }
        String fire = parameters.append(")V").toString();

        Code constructor = new Code();
        constructor.op(Op.ALOAD_0);
        constructor.op(Op.INVOKESPECIAL).u2(pool.methodRef(EVENT, "<init>", "()V"));
        constructor.op(Op.RETURN);
        file.method(Access.PUBLIC, "<init>", "()V", constructor, 1, 1, -1);

        int eventLocal = 0;
        for (int index = 0; index < probe.fieldCount(); index++) {
            eventLocal += ClassFileWriter.slots(probe.fieldType(index));
        }
        Code code = new Code();
        code.op(Op.NEW).u2(pool.classRef(internalName));
        code.op(Op.DUP);
        code.op(Op.INVOKESPECIAL).u2(pool.methodRef(internalName, "<init>", "()V"));
        code.op(Op.ASTORE).u1(eventLocal);
        code.op(Op.ALOAD).u1(eventLocal);
        code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef(internalName, "shouldCommit", "()Z"));
        int branch = code.length();
        code.op(Op.IFEQ).u2(0);  // to the return, patched below
        int slot = 0;
        for (int index = 0; index < probe.fieldCount(); index++) {
            Class<?> fieldType = probe.fieldType(index);
            code.op(Op.ALOAD).u1(eventLocal);
            code.op(Op.load(fieldType)).u1(slot);
            code.op(Op.PUTFIELD).u2(pool.fieldRef(internalName, probe.fieldName(index),
                    ClassFileWriter.descriptorOf(fieldType)));
            slot += ClassFileWriter.slots(fieldType);
        }
        code.op(Op.ALOAD).u1(eventLocal);
        code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef(internalName, "commit", "()V"));
        int target = code.length();
        code.patch(branch + 1, target - branch);
        code.op(Op.RETURN);
        // The event and a value of up to two slots on top of it, or the
        // event twice after new.
        file.method(Access.PUBLIC | Access.STATIC, FIRE, fire, code, 3, eventLocal + 1, target);
        return file.classFile(Access.PUBLIC | Access.FINAL | Access.SUPER | Access.SYNTHETIC, internalName, EVENT);
    }

    /** The body of a RuntimeVisibleAnnotations attribute: its count, then each annotation. */
    private static final class Annotations {
        private final ConstantPool pool;
        private final ByteArrayOutputStream annotations = new ByteArrayOutputStream();
        private Elements last;
        private int count;

        Annotations(ConstantPool pool) {
            this.pool = pool;
        }

        /** A new annotation of the type given by descriptor, whose elements follow. */
        Elements add(String descriptor) {
            finishLast();
            count++;
            last = new Elements(pool, pool.utf8(descriptor));
            return last;
        }

        byte[] bytes() {
            finishLast();
            ByteArrayOutputStream all = new ByteArrayOutputStream();
            all.write(count >>> 8);
            all.write(count);
            all.writeBytes(annotations.toByteArray());
            return all.toByteArray();
        }

        private void finishLast() {
            if (last != null) {
                last.writeTo(annotations);
                last = null;
            }
        }

        /** The element-value pairs of one annotation. */
        static final class Elements {
            private final ConstantPool pool;
            private final int type;
            private final ByteArrayOutputStream pairs = new ByteArrayOutputStream();
            private final DataOutputStream out = new DataOutputStream(pairs);
            private int count;

            Elements(ConstantPool pool, int type) {
                this.pool = pool;
                this.type = type;
            }

            Elements text(String name, String value) {
                return pair(name, 's', pool.utf8(value));
            }

            Elements bool(String name, boolean value) {
                return pair(name, 'Z', pool.intConstant(value ? 1 : 0));
            }

            Elements texts(String name, String[] values) {
                try {
                    out.writeShort(pool.utf8(name));
                    out.writeByte('[');
                    out.writeShort(values.length);
                    for (String value : values) {
                        out.writeByte('s');
                        out.writeShort(pool.utf8(value));
                    }
                } catch (IOException impossible) {
                    throw new UncheckedIOException(impossible);
                }
                count++;
                return this;
            }

            private Elements pair(String name, char tag, int constant) {
                try {
                    out.writeShort(pool.utf8(name));
                    out.writeByte(tag);
                    out.writeShort(constant);
                } catch (IOException impossible) {
                    throw new UncheckedIOException(impossible);
                }
                count++;
                return this;
            }

            void writeTo(ByteArrayOutputStream target) {
                target.write(type >>> 8);
                target.write(type);
                target.write(count >>> 8);
                target.write(count);
                target.writeBytes(pairs.toByteArray());
            }
        }
    }
}
