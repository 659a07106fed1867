package norv.tracing.dtrace;

import norv.tracing.dtrace.ClassFileWriter.Access;
import norv.tracing.dtrace.ClassFileWriter.Code;
import norv.tracing.dtrace.ClassFileWriter.ConstantPool;
import norv.tracing.dtrace.ClassFileWriter.Op;

/**
 * Writes the class file of a module's access class: a class in a provider
 * interface's own package, so in its named module, whose static initialiser
 * makes that module read this framework and export the package to it,
 * <pre>{@code
 * static {
 *     Module self = Access.class.getModule();
 *     Module framework = Class.forName("norv.tracing.dtrace.GeneratedProvider", false,
 *             Access.class.getClassLoader()).getModule();
 *     self.addReads(framework);
 *     self.addExports("the.package", framework);
 * }
 * }</pre>
 * Only code of a module may widen what it reads and exports; this is how a
 * provider class generated into the module links to {@link GeneratedProvider}, and how
 * the framework reaches the generated class's constructor, without the module
 * having to export its package. Nothing else is opened: the export is to this
 * framework alone, and of that one package.
 */
final class ModuleAccessWriter {
    private ModuleAccessWriter() {}

    /** The class file of {@code className} (a binary name) in package {@code packageName}. */
    static byte[] write(String className, String packageName) {
        ClassFileWriter file = new ClassFileWriter();
        ConstantPool pool = file.pool;
        String self = className.replace('.', '/');
        Code code = new Code();
        code.op(Op.LDC_W).u2(pool.classRef(self));
        code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef("java/lang/Class", "getModule", "()Ljava/lang/Module;"));
        code.op(Op.ASTORE_0);
        code.op(Op.LDC_W).u2(pool.string(GeneratedProvider.class.getName()));
        code.op(Op.ICONST_0);
        code.op(Op.LDC_W).u2(pool.classRef(self));
        code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef("java/lang/Class", "getClassLoader",
                "()Ljava/lang/ClassLoader;"));
        code.op(Op.INVOKESTATIC).u2(pool.methodRef("java/lang/Class", "forName",
                "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;"));
        code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef("java/lang/Class", "getModule", "()Ljava/lang/Module;"));
        code.op(Op.ASTORE_1);
        code.op(Op.ALOAD_0);
        code.op(Op.ALOAD_1);
        code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef("java/lang/Module", "addReads",
                "(Ljava/lang/Module;)Ljava/lang/Module;"));
        code.op(Op.POP);
        code.op(Op.ALOAD_0);
        code.op(Op.LDC_W).u2(pool.string(packageName));
        code.op(Op.ALOAD_1);
        code.op(Op.INVOKEVIRTUAL).u2(pool.methodRef("java/lang/Module", "addExports",
                "(Ljava/lang/String;Ljava/lang/Module;)Ljava/lang/Module;"));
        code.op(Op.POP);
        code.op(Op.RETURN);
        // Straight-line code, so no stack map.
        file.method(Access.STATIC, "<clinit>", "()V", code, 3, 2, -1);
        return file.classFile(Access.FINAL | Access.SUPER | Access.SYNTHETIC, self, "java/lang/Object");
    }
}
