package norv.tracing.dtrace;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.util.ArrayList;
import java.util.List;

/**
 * Writes the class file of a module's access class: a class in a provider
 * interface's own package, so in its named module, whose static initialiser
 * makes that module read this framework and export the package to it,
 * <pre>{@code
 * static {
 *     Module self = Access.class.getModule();
 *     Module framework = Class.forName("norv.tracing.dtrace.ProbeGate", false,
 *             Access.class.getClassLoader()).getModule();
 *     self.addReads(framework);
 *     self.addExports("the.package", framework);
 * }
 * }</pre>
 * Only code of a module may widen what it reads and exports; this is how a
 * provider class generated into the module links to {@link ProbeGate}, and how
 * the framework reaches the generated class's constructor, without the module
 * having to export its package. Nothing else is opened: the export is to this
 * framework alone, and of that one package.
 */
final class ModuleAccessWriter {
    private static final int VERSION = 61;
    private static final int ACC_STATIC = 0x0008;
    private static final int ACC_FINAL = 0x0010;
    private static final int ACC_SUPER = 0x0020;
    private static final int ACC_SYNTHETIC = 0x1000;
    private static final int UTF8 = 1;
    private static final int CLASS = 7;
    private static final int STRING = 8;
    private static final int METHOD_REF = 10;
    private static final int NAME_AND_TYPE = 12;

    private final List<byte[]> constants = new ArrayList<>();

    private ModuleAccessWriter() {}

    /** The class file of {@code className} (a binary name) in package {@code packageName}. */
    static byte[] write(String className, String packageName) {
        return new ModuleAccessWriter().classFile(className.replace('.', '/'), packageName);
    }

    private byte[] classFile(String internalName, String packageName) {
        int self = classRef(internalName);
        int object = classRef("java/lang/Object");
        int getModule = methodRef("java/lang/Class", "getModule", "()Ljava/lang/Module;");
        int getClassLoader = methodRef("java/lang/Class", "getClassLoader", "()Ljava/lang/ClassLoader;");
        int forName = methodRef("java/lang/Class", "forName",
                "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;");
        int addReads = methodRef("java/lang/Module", "addReads", "(Ljava/lang/Module;)Ljava/lang/Module;");
        int addExports = methodRef("java/lang/Module", "addExports",
                "(Ljava/lang/String;Ljava/lang/Module;)Ljava/lang/Module;");
        int gateName = string(ProbeGate.class.getName());
        int packageString = string(packageName);
        int clinit = utf8("<clinit>");
        int voidDescriptor = utf8("()V");
        int codeName = utf8("Code");

        ByteArrayOutputStream code = new ByteArrayOutputStream();
        try (DataOutputStream op = new DataOutputStream(code)) {
            op.writeByte(0x13);  // ldc_w the class
            op.writeShort(self);
            op.writeByte(0xb6);  // invokevirtual getModule
            op.writeShort(getModule);
            op.writeByte(0x4b);  // astore_0
            op.writeByte(0x13);  // ldc_w the framework's class name
            op.writeShort(gateName);
            op.writeByte(0x03);  // iconst_0
            op.writeByte(0x13);
            op.writeShort(self);
            op.writeByte(0xb6);  // getClassLoader
            op.writeShort(getClassLoader);
            op.writeByte(0xb8);  // invokestatic forName
            op.writeShort(forName);
            op.writeByte(0xb6);  // getModule
            op.writeShort(getModule);
            op.writeByte(0x4c);  // astore_1
            op.writeByte(0x2a);  // aload_0
            op.writeByte(0x2b);  // aload_1
            op.writeByte(0xb6);  // addReads
            op.writeShort(addReads);
            op.writeByte(0x57);  // pop
            op.writeByte(0x2a);
            op.writeByte(0x13);  // ldc_w the package
            op.writeShort(packageString);
            op.writeByte(0x2b);
            op.writeByte(0xb6);  // addExports
            op.writeShort(addExports);
            op.writeByte(0x57);
            op.writeByte(0xb1);  // return
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }

        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (DataOutputStream out = new DataOutputStream(bytes)) {
            out.writeInt(0xCAFEBABE);
            out.writeShort(0);
            out.writeShort(VERSION);
            out.writeShort(constants.size() + 1);
            for (byte[] constant : constants) {
                out.write(constant);
            }
            out.writeShort(ACC_FINAL | ACC_SUPER | ACC_SYNTHETIC);
            out.writeShort(self);
            out.writeShort(object);
            out.writeShort(0);  // interfaces
            out.writeShort(0);  // fields
            out.writeShort(1);  // methods: <clinit>
            out.writeShort(ACC_STATIC);
            out.writeShort(clinit);
            out.writeShort(voidDescriptor);
            out.writeShort(1);  // its Code attribute
            out.writeShort(codeName);
            out.writeInt(12 + code.size());
            out.writeShort(3);  // max_stack
            out.writeShort(2);  // max_locals
            out.writeInt(code.size());
            code.writeTo(out);
            out.writeShort(0);  // exception table
            out.writeShort(0);  // code attributes: no branch, so no stack map
            out.writeShort(0);  // class attributes
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
        return bytes.toByteArray();
    }

    private int utf8(String text) {
        return add(out -> {
            out.writeByte(UTF8);
            out.writeUTF(text);
        });
    }

    private int classRef(String internalName) {
        int name = utf8(internalName);
        return add(out -> {
            out.writeByte(CLASS);
            out.writeShort(name);
        });
    }

    private int string(String text) {
        int value = utf8(text);
        return add(out -> {
            out.writeByte(STRING);
            out.writeShort(value);
        });
    }

    private int methodRef(String owner, String name, String descriptor) {
        int ownerClass = classRef(owner);
        int nameIndex = utf8(name);
        int type = utf8(descriptor);
        int nameAndType = add(out -> {
            out.writeByte(NAME_AND_TYPE);
            out.writeShort(nameIndex);
            out.writeShort(type);
        });
        return add(out -> {
            out.writeByte(METHOD_REF);
            out.writeShort(ownerClass);
            out.writeShort(nameAndType);
        });
    }

    private interface Entry {
        void writeTo(DataOutputStream out) throws IOException;
    }

    // Adds a constant and returns its index; the pool starts at 1.
    private int add(Entry entry) {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (DataOutputStream out = new DataOutputStream(bytes)) {
            entry.writeTo(out);
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
        constants.add(bytes.toByteArray());
        return constants.size();
    }
}
