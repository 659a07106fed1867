package norv.tracing.dtrace.reliability;

import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.Opcodes;

/**
 * Class files to define: the real classes of a jar, and classes made on the
 * spot under names of a chosen encoded length.
 */
final class ClassSamples {
    /** One class file and the dotted name it declares. */
    static final class Sample {
        final String name;
        final byte[] bytes;

        Sample(String name, byte[] bytes) {
            this.name = name;
            this.bytes = bytes;
        }
    }

    private ClassSamples() {}

    /** Every class of the jar but module-info, by name. */
    static List<Sample> fromJar(String path) throws IOException {
        List<Sample> samples = new ArrayList<>();
        try (JarFile jar = new JarFile(path)) {
            Enumeration<JarEntry> entries = jar.entries();
            while (entries.hasMoreElements()) {
                JarEntry entry = entries.nextElement();
                String file = entry.getName();
                if (!file.endsWith(".class") || file.endsWith("module-info.class") || file.startsWith("META-INF/")) {
                    continue;
                }
                try (InputStream in = jar.getInputStream(entry)) {
                    String name = file.substring(0, file.length() - ".class".length()).replace('/', '.');
                    samples.add(new Sample(name, in.readAllBytes()));
                }
            }
        }
        samples.sort((left, right) -> left.name.compareTo(right.name));
        if (samples.isEmpty()) {
            throw new IOException("no classes in " + path);
        }
        return Collections.unmodifiableList(samples);
    }

    /** A class with no members under the dotted name; its superclass is Object. */
    static Sample generated(String name) {
        ClassWriter writer = new ClassWriter(0);
        writer.visit(Opcodes.V11, Opcodes.ACC_PUBLIC | Opcodes.ACC_SUPER, name.replace('.', '/'), null,
                "java/lang/Object", null);
        writer.visitEnd();
        return new Sample(name, writer.toByteArray());
    }

    /** The length of the name in the modified UTF-8 that JNI hands the library. */
    static int encodedLength(String text) {
        int length = 0;
        for (int index = 0; index < text.length(); index++) {
            char c = text.charAt(index);
            length += c != 0 && c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
        return length;
    }

    /**
     * A dotted class name, unique by its stem, of exactly the encoded length,
     * with wide characters (two and three bytes, and a surrogate pair) before
     * later dots when {@code wide} is set.
     */
    static String nameOfLength(String stem, int encodedLength, boolean wide) {
        StringBuilder name = new StringBuilder(stem);
        if (wide) {
            name.append(".\u00fcber\u540d\uD83D\uDE00.x");
        }
        name.append('.');
        int left = encodedLength - encodedLength(name.toString());
        if (left < 1) {
            throw new IllegalArgumentException("stem too long for " + encodedLength + " bytes: " + stem);
        }
        for (int index = 0; index < left; index++) {
            name.append(index % 17 == 16 ? '.' : (char) ('a' + index % 26));
        }
        // A name must not end in a dot; the pattern above never puts one last
        // unless left % 17 == 0, so mend that case.
        if (name.charAt(name.length() - 1) == '.') {
            name.setCharAt(name.length() - 1, 'z');
        }
        return name.toString();
    }
}
