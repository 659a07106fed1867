package norv.tracing.dtrace.bench;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;

/** The smallest valid class file: a public class of a given name extending Object, with no members. */
final class MinimalClassFile {
    private MinimalClassFile() {}

    static byte[] bytes(String slashedName) {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (DataOutputStream out = new DataOutputStream(bytes)) {
            out.writeInt(0xCAFEBABE);
            out.writeShort(0);   // minor version
            out.writeShort(52);  // major version: Java 8, which every JDK here accepts
            out.writeShort(5);   // constant pool count: entries 1 to 4
            out.writeByte(1);    // #1 Utf8: this class's name
            out.writeUTF(slashedName);
            out.writeByte(7);    // #2 Class #1
            out.writeShort(1);
            out.writeByte(1);    // #3 Utf8: the super class's name
            out.writeUTF("java/lang/Object");
            out.writeByte(7);    // #4 Class #3
            out.writeShort(3);
            out.writeShort(0x0021);  // public, super
            out.writeShort(2);   // this class
            out.writeShort(4);   // super class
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
