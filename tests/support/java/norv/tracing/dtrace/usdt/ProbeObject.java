package norv.tracing.dtrace.usdt;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import java.util.stream.Stream;

/**
 * A generated probe object as a tracer reads it: its stapsdt notes, read from
 * the file, and the semaphores at their run-time addresses in this process,
 * read and written through /proc/self/mem as a tracer's kernel would.
 */
public final class ProbeObject {
    private static final int NOTE_TYPE_STAPSDT = 3;

    /** One note: a probe site, the link-time addresses and the arguments' operands. */
    public static final class Note {
        public final String provider;
        public final String name;
        public final long pc;
        public final long base;
        public final long semaphore;
        public final String arguments;

        Note(String provider, String name, long pc, long base, long semaphore, String arguments) {
            this.provider = provider;
            this.name = name;
            this.pc = pc;
            this.base = base;
            this.semaphore = semaphore;
            this.arguments = arguments;
        }

        @Override
        public String toString() {
            return provider + ":" + name + " pc 0x" + Long.toHexString(pc) + " args '" + arguments + "'";
        }
    }

    private final Path file;
    private final List<Note> notes;
    private final long loadBias;

    private ProbeObject(Path file, List<Note> notes, long loadBias) {
        this.file = file;
        this.notes = notes;
        this.loadBias = loadBias;
    }

    /** Reads the object at a path that this process has loaded. */
    public static ProbeObject loaded(String path) throws IOException {
        Path file = Paths.get(path);
        ByteBuffer elf = ByteBuffer.wrap(Files.readAllBytes(file)).order(ByteOrder.LITTLE_ENDIAN);
        return new ProbeObject(file, notes(elf), loadBias(path, firstLoadAddress(elf)));
    }

    public Path file() {
        return file;
    }

    public List<Note> notes() {
        return notes;
    }

    /** The one note of a probe; fails when there is none or more. */
    public Note note(String provider, String name) {
        Note found = null;
        for (Note note : notes) {
            if (note.provider.equals(provider) && note.name.equals(name)) {
                if (found != null) {
                    throw new IllegalStateException("two notes for " + provider + ":" + name + " in " + file);
                }
                found = note;
            }
        }
        return Objects.requireNonNull(found, () -> "no note for " + provider + ":" + name + " in " + file);
    }

    /** The semaphore's address in this process. */
    public long semaphoreAddress(String provider, String name) {
        return loadBias + note(provider, name).semaphore;
    }

    /** The semaphore's value now. */
    public int semaphore(String provider, String name) throws IOException {
        try (RandomAccessFile memory = new RandomAccessFile("/proc/self/mem", "r")) {
            memory.seek(semaphoreAddress(provider, name));
            int low = memory.read();
            int high = memory.read();
            return low | high << 8;
        }
    }

    /** Sets the semaphore, as a tracer does when it attaches (non-zero) and detaches (0). */
    public void setSemaphore(String provider, String name, int value) throws IOException {
        try (RandomAccessFile memory = new RandomAccessFile("/proc/self/mem", "rw")) {
            memory.seek(semaphoreAddress(provider, name));
            memory.write(new byte[] {(byte) value, (byte) (value >>> 8)});
        }
    }

    private static List<Note> notes(ByteBuffer elf) {
        if (elf.getInt(0) != 0x464c457f || elf.get(4) != 2) {
            throw new IllegalArgumentException("not a 64-bit ELF file");
        }
        long sectionOffset = elf.getLong(0x28);
        int sectionSize = Short.toUnsignedInt(elf.getShort(0x3a));
        int sectionCount = Short.toUnsignedInt(elf.getShort(0x3c));
        int namesIndex = Short.toUnsignedInt(elf.getShort(0x3e));
        long namesOffset = elf.getLong((int) (sectionOffset + (long) namesIndex * sectionSize + 0x18));
        List<Note> notes = new ArrayList<>();
        for (int index = 0; index < sectionCount; index++) {
            int header = (int) (sectionOffset + (long) index * sectionSize);
            String name = cString(elf, (int) (namesOffset + elf.getInt(header)));
            if (!name.equals(".note.stapsdt")) {
                continue;
            }
            int at = (int) elf.getLong(header + 0x18);
            int end = at + (int) elf.getLong(header + 0x20);
            while (at < end) {
                int nameSize = elf.getInt(at);
                int descriptionSize = elf.getInt(at + 4);
                int type = elf.getInt(at + 8);
                int description = at + 12 + align4(nameSize);
                if (type == NOTE_TYPE_STAPSDT && cString(elf, at + 12).equals("stapsdt")) {
                    int strings = description + 24;
                    String provider = cString(elf, strings);
                    strings += utf8Length(elf, strings) + 1;
                    String probe = cString(elf, strings);
                    strings += utf8Length(elf, strings) + 1;
                    notes.add(new Note(provider, probe, elf.getLong(description), elf.getLong(description + 8),
                            elf.getLong(description + 16), cString(elf, strings)));
                }
                at = description + align4(descriptionSize);
            }
        }
        return notes;
    }

    // The virtual address of the first loadable segment: its mapping at file
    // offset 0 gives the load bias.
    private static long firstLoadAddress(ByteBuffer elf) {
        long programOffset = elf.getLong(0x20);
        int programSize = Short.toUnsignedInt(elf.getShort(0x36));
        int programCount = Short.toUnsignedInt(elf.getShort(0x38));
        for (int index = 0; index < programCount; index++) {
            int header = (int) (programOffset + (long) index * programSize);
            if (elf.getInt(header) == 1 && elf.getLong(header + 8) == 0) {
                return elf.getLong(header + 0x10);
            }
        }
        throw new IllegalArgumentException("no loadable segment at file offset 0");
    }

    private static long loadBias(String path, long firstLoadAddress) throws IOException {
        try (Stream<String> lines = Files.lines(Paths.get("/proc/self/maps"))) {
            return lines.map(line -> line.split("\\s+", 6))
                    .filter(fields -> fields.length == 6 && fields[5].equals(path)
                            && Long.parseUnsignedLong(fields[2], 16) == 0)
                    .mapToLong(fields -> Long.parseUnsignedLong(fields[0].substring(0, fields[0].indexOf('-')), 16))
                    .findFirst()
                    .orElseThrow(() -> new IllegalStateException(path + " is not mapped in this process"))
                    - firstLoadAddress;
        }
    }

    private static int align4(int size) {
        return (size + 3) & ~3;
    }

    private static int utf8Length(ByteBuffer elf, int at) {
        int end = at;
        while (elf.get(end) != 0) {
            end++;
        }
        return end - at;
    }

    private static String cString(ByteBuffer elf, int at) {
        byte[] bytes = new byte[utf8Length(elf, at)];
        elf.duplicate().position(at).get(bytes);
        return new String(bytes, StandardCharsets.UTF_8);
    }
}
