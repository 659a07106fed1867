package norv.tracing.dtrace;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;

/** Class files made on the spot, for names that javac's output could not carry. */
public final class ClassFiles {
    private ClassFiles() {}

    /**
     * The smallest valid class file: a public class of that slashed name that
     * extends Object and has no members. DataOutputStream writes names in
     * modified UTF-8, as class files hold them.
     */
    public static byte[] minimal(String internalName) {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (DataOutputStream out = new DataOutputStream(bytes)) {
            out.writeInt(0xCAFEBABE);
            out.writeShort(0);   // minor version
            out.writeShort(52);  // major version: Java 8, no stack maps needed
            out.writeShort(5);   // constant pool entries + 1
            out.writeByte(1);    // #1 Utf8: this class's name
            out.writeUTF(internalName);
            out.writeByte(7);    // #2 Class #1
            out.writeShort(1);
            out.writeByte(1);    // #3 Utf8: the superclass's name
            out.writeUTF("java/lang/Object");
            out.writeByte(7);    // #4 Class #3
            out.writeShort(3);
            out.writeShort(0x0021);  // public, super
            out.writeShort(2);   // this class
            out.writeShort(4);   // superclass
            out.writeShort(0);   // interfaces
            out.writeShort(0);   // fields
            out.writeShort(0);   // methods
            out.writeShort(0);   // attributes
        } catch (IOException impossible) {
            throw new UncheckedIOException(impossible);
        }
        return bytes.toByteArray();
    }
}
