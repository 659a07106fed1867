package norv.tracing.dtrace;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.DigestInputStream;
import java.security.MessageDigest;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.TimeUnit;

/**
 * The copies of this jar's natives kept in the user's cache, named by their
 * content ({@code <name>-<16 hex digits of the SHA-256>.so} in
 * the first of {@code $CACHE_DIRECTORY/vetl/natives}, systemd's cache
 * directory of a service, where it exists; {@code $XDG_CACHE_HOME/vetl/natives};
 * {@code ~/.cache/vetl/natives} where the home exists and is not {@code /};
 * {@code /var/tmp/vetl-<uid>/natives}: the USDT host's order for its objects),
 * so that a loaded copy stays where tracers read its symbols, and a later
 * start loads the copy it finds instead of writing one.
 *
 * <p>The directory is used only where no other user could change what is in
 * it, as the USDT host's object directory: every directory on the way (of its
 * real path) is owned by root or this user and writable by no one else unless
 * it has the sticky bit, and the directory itself is this user's, writable by
 * no one else; missing directories are made {@code 0700}, never a missing
 * home nor anything above the cache directory that a variable names. A copy is loaded
 * only when it is a regular file of this user that no one else may write and
 * it is the file whose bytes this user's processes found to have the digest
 * the jar records: each copy has a file {@code <copy>.checked} holding that
 * digest with the size, change time and file key the copy had when its bytes
 * were read. Only this user or root can write in the directory, any change
 * of a file's bytes sets its change time (which no user can set back), and
 * a replaced file has another key, so a copy that still matches its record
 * has the bytes that were hashed: it is loaded without reading them again. A
 * copy that does not match is hashed again, and replaced (written beside it
 * and renamed over it) unless its bytes are the right ones.
 *
 * <p>Each process that loads a copy holds a shared lock on its
 * {@code .checked} file for as long as it runs (the copy itself cannot hold
 * one: the dynamic loader closes its descriptor of the copy, and closing any
 * descriptor of a file drops the process's POSIX locks on it) and marks it
 * used by setting that file's modification time. When a process writes a new
 * copy, it removes the copies of this user that were unused for 30 days and
 * whose {@code .checked} file it can lock exclusively without waiting, so no
 * mapped copy is ever removed. Starts check, write and sweep under an
 * exclusive lock of the directory's {@code .lock}, one at a time.
 */
final class KeptCopies {
    static final String DIRECTORY = "natives";
    static final String CHECKED_SUFFIX = ".checked";
    private static final String LOCK_FILE = ".lock";
    private static final String TEMPORARY_PREFIX = ".tmp-";
    private static final Duration UNUSED = Duration.ofDays(30);
    // Longer than any write: what is older is what a killed process left.
    private static final Duration ABANDONED = Duration.ofDays(1);
    private static final int GROUP_OR_OTHER = 0077;
    private static final FileAttribute<?> OWNER_ONLY = PosixFilePermissions.asFileAttribute(
            PosixFilePermissions.fromString("rw-------"));
    // The locked .checked files of the copies this class loaded, by path:
    // never closed, since closing one drops the lock.
    private static final Map<Path, FileChannel> HELD = new HashMap<>();

    /** Why the cache is not used; the natives are then copied as {@link NativeCopies} does. */
    static final class Unusable extends Exception {
        private static final long serialVersionUID = 1L;

        Unusable(String reason) {
            super(reason);
        }

        Unusable(String reason, Throwable cause) {
            super(reason, cause);
        }
    }

    private final int self;
    private final Path directory;

    private KeptCopies(int self, Path directory) {
        this.self = self;
        this.directory = directory;
    }

    /** The directory in words, for reasons. */
    String where() {
        return directory.toString();
    }

    /** The user's cache directory for copies, found, made where missing, and checked. */
    static KeptCopies open(int self) throws Unusable {
        Wanted wanted = wanted(self);
        try {
            Path existing = wanted.path;
            List<Path> missing = new ArrayList<>();
            while (existing.getParent() != null && !Files.isDirectory(existing)) {
                missing.add(0, existing.getFileName());
                existing = existing.getParent();
            }
            if (!existing.startsWith(wanted.base)) {
                throw new Unusable(wanted.base + " does not exist, and is not made here");
            }
            // The real path is the one loaded, and each of its directories is checked.
            Path real = existing.toRealPath();
            for (Path dir = real; dir != null; dir = dir.getParent()) {
                refuseUnsafe(dir, self);
            }
            for (Path name : missing) {
                real = real.resolve(name.toString());
                try {
                    Files.createDirectory(real, PosixFilePermissions.asFileAttribute(
                            PosixFilePermissions.fromString("rwx------")));
                } catch (FileAlreadyExistsException madeMeanwhile) {
                    // made by another start, or something else: checked next
                }
                refuseUnsafe(real, self);
            }
            Map<String, Object> own = Files.readAttributes(real, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
            if ((Integer) own.get("uid") != self || ((Integer) own.get("mode") & 0022) != 0) {
                throw new Unusable(real + " is not this user's alone (uid " + own.get("uid") + ", mode "
                        + Integer.toOctalString((Integer) own.get("mode") & 07777) + ")");
            }
            String noexec = NativeCopies.noexecMountPoint(real);
            if (noexec != null) {
                throw new Unusable(real + " is on a file system mounted noexec (" + noexec + ")");
            }
            return new KeptCopies(self, real);
        } catch (IOException failure) {
            throw new Unusable(wanted.path + " cannot be used: " + NativeCopies.reason(failure), failure);
        }
    }

    /** Where copies go, and the directory of it that must exist already. */
    private static final class Wanted {
        final Path path;
        final Path base;

        Wanted(Path base, String... below) {
            this.base = base.normalize();
            this.path = Paths.get(this.base.toString(), below).normalize();
        }
    }

    // As the USDT host finds its object directory, with natives for usdt: a
    // home that does not exist is never made, nor is systemd's directory.
    private static Wanted wanted(int self) {
        String service = System.getenv("CACHE_DIRECTORY");
        if (service != null) {
            String first = service.split(":", -1)[0];
            if (first.startsWith("/") && Files.isDirectory(Paths.get(first))) {
                return new Wanted(Paths.get(first), "vetl", DIRECTORY);
            }
        }
        String cache = System.getenv("XDG_CACHE_HOME");
        if (cache != null && cache.startsWith("/")) {
            return new Wanted(Paths.get("/"), cache, "vetl", DIRECTORY);
        }
        String home = System.getenv("HOME");
        if (home == null || !home.startsWith("/")) {
            home = System.getProperty("user.home");
        }
        if (home != null && home.startsWith("/") && !Paths.get(home).normalize().equals(Paths.get("/"))
                && Files.isDirectory(Paths.get(home))) {
            return new Wanted(Paths.get(home), ".cache", "vetl", DIRECTORY);
        }
        return new Wanted(Paths.get("/var/tmp"), "vetl-" + Integer.toUnsignedString(self), DIRECTORY);
    }

    private static void refuseUnsafe(Path dir, int self) throws IOException, Unusable {
        Map<String, Object> seen = Files.readAttributes(dir, "unix:isDirectory", LinkOption.NOFOLLOW_LINKS);
        if (!Boolean.TRUE.equals(seen.get("isDirectory"))) {
            throw new Unusable(dir + " is not a directory (a link, or a file)");
        }
        String problem = NativeCopies.unsafeProblem(dir, self);
        if (problem != null) {
            throw new Unusable(dir + " " + problem + ", so another user could change a copy kept there");
        }
    }

    /**
     * Loads the kept copy of a native of this jar whose SHA-256 the jar
     * records as {@code expected}, writing it first where it is missing or
     * is not the right one; its path.
     */
    Path load(String resource, String fileName, String expected) throws Unusable {
        String stem = fileName.endsWith(".so") ? fileName.substring(0, fileName.length() - 3) : fileName;
        Path copy = directory.resolve(stem + "-" + expected.substring(0, 16) + ".so");
        Object key;
        boolean wrote;
        try {
            FileChannel lock = lockDirectory();
            try {
                FileChannel checked = holdChecked(copy);
                Files.setLastModifiedTime(checked(copy), FileTime.from(Instant.now()));
                key = verified(copy, checked, expected);
                wrote = key == null;
                if (wrote) {
                    try {
                        key = write(resource, copy, checked, expected);
                    } catch (IOException | RuntimeException | Error failed) {
                        forgetRecord(copy);
                        throw failed;
                    }
                }
            } finally {
                lock.close();
            }
            // The path is resolved again by the loader: it must still lead to the file checked.
            Map<String, Object> now = attributes(copy);
            if (now == null || !key.equals(now.get("fileKey"))) {
                throw new Unusable(copy + " was replaced after it was checked");
            }
        } catch (IOException failure) {
            throw new Unusable(copy + " cannot be kept: " + NativeCopies.reason(failure), failure);
        }
        try {
            System.load(copy.toString());
        } catch (UnsatisfiedLinkError failure) {
            if (isMappedHere(copy.toString())) {
                // Another class loader of this JVM loaded it, and a JVM loads a file for one loader only.
                throw new Unusable(copy + " is loaded by another class loader", failure);
            }
            throw failure;
        }
        if (wrote) {
            sweep();
        }
        return copy;
    }

    private static Path checked(Path copy) {
        return copy.resolveSibling(copy.getFileName() + CHECKED_SUFFIX);
    }

    // The directory's lock, held exclusively; threads of this JVM (other class loaders) wait their turn.
    private FileChannel lockDirectory() throws IOException {
        FileChannel channel = FileChannel.open(directory.resolve(LOCK_FILE), StandardOpenOption.CREATE,
                StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
        try {
            for (int waited = 0;; waited++) {
                try {
                    channel.lock();
                    return channel;
                } catch (OverlappingFileLockException heldInThisJvm) {
                    if (waited > 10_000) {
                        throw new IOException("the lock of " + directory + " is held in this JVM");
                    }
                    Thread.sleep(1);
                }
            }
        } catch (IOException | RuntimeException failure) {
            channel.close();
            throw failure;
        } catch (InterruptedException interrupted) {
            Thread.currentThread().interrupt();
            channel.close();
            throw new IOException("interrupted while waiting for the lock of " + directory);
        }
    }

    /** The copy's .checked file, opened and locked shared for as long as this class lives. */
    private FileChannel holdChecked(Path copy) throws IOException {
        Path path = checked(copy);
        synchronized (HELD) {
            FileChannel held = HELD.get(path);
            if (held != null) {
                return held;
            }
            for (int attempt = 0;; attempt++) {
                Map<String, Object> before = attributes(path);
                if (before != null && !isOurs(before)) {
                    // A link, or another owner's: only this user's record is believed.
                    Files.delete(path);
                }
                FileChannel channel;
                try {
                    channel = FileChannel.open(path, Set.of(StandardOpenOption.CREATE, StandardOpenOption.READ,
                            StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS), OWNER_ONLY);
                } catch (IOException replacedMeanwhile) {
                    if (attempt < 2) {
                        continue;
                    }
                    throw replacedMeanwhile;
                }
                Map<String, Object> opened = attributes(path);
                if (opened == null || !isOurs(opened)) {
                    // Under the directory's lock only root could have done this; leave it be.
                    channel.close();
                    throw new IOException(path + " is not a file of this user's");
                }
                try {
                    channel.lock(0, Long.MAX_VALUE, true);
                } catch (OverlappingFileLockException heldInThisJvm) {
                    // another class loader holds it for this JVM; this channel stays open all the same
                }
                HELD.put(path, channel);
                return channel;
            }
        }
    }

    // A record of a copy that could not be written is not kept: no copy, no process holds it.
    private void forgetRecord(Path copy) throws IOException {
        if (attributes(copy) != null) {
            return;
        }
        synchronized (HELD) {
            FileChannel held = HELD.remove(checked(copy));
            Files.deleteIfExists(checked(copy));
            if (held != null) {
                held.close();
            }
        }
    }

    /** The copy's file key when it is the right one, or null when it must be written. */
    private Object verified(Path copy, FileChannel checked, String expected) throws IOException {
        Map<String, Object> seen = attributes(copy);
        if (seen == null) {
            return null;
        }
        if (!isOurs(seen)) {
            replacing(copy, "it is not a regular file of this user's that only this user may read and write ("
                    + (Boolean.TRUE.equals(seen.get("isRegularFile")) ? "uid " + seen.get("uid") + ", mode "
                            + Integer.toOctalString((Integer) seen.get("mode") & 07777) : "not a regular file")
                    + ")");
            return null;
        }
        String recorded = readRecord(checked);
        if (recorded.equals(record(expected, seen))) {
            return seen.get("fileKey");
        }
        String actual;
        try (InputStream in = Files.newInputStream(copy, LinkOption.NOFOLLOW_LINKS)) {
            MessageDigest sha256 = NativeCopies.sha256();
            new DigestInputStream(in, sha256).transferTo(OutputStream.nullOutputStream());
            actual = NativeCopies.hex(sha256.digest());
        }
        Map<String, Object> after = attributes(copy);
        if (!actual.equals(expected) || after == null || !record(expected, seen).equals(record(expected, after))) {
            replacing(copy, "its bytes have the SHA-256 " + actual + ", not the " + expected + " this jar records");
            return null;
        }
        writeRecord(checked, record(expected, after));
        return after.get("fileKey");
    }

    // Why a kept copy is not loaded, at DEBUG: a copy that changed is replaced, and loading goes on.
    private static void replacing(Path copy, String why) {
        System.getLogger(TracingReport.LOGGER).log(System.Logger.Level.DEBUG,
                "the kept copy " + copy + " is replaced, not loaded: " + why);
    }

    /** Writes the copy beside its place, checked against its digest, and renames it there; its file key. */
    private Object write(String resource, Path copy, FileChannel checked, String expected) throws IOException {
        Path temporary = directory.resolve(TEMPORARY_PREFIX + copy.getFileName() + "-"
                + Long.toUnsignedString(ThreadLocalRandom.current().nextLong(), 36));
        try {
            try (InputStream in = NativeCopies.class.getResourceAsStream(resource)) {
                if (in == null) {
                    throw new LibraryLoader.Refused("this jar carries no " + resource);
                }
                MessageDigest sha256 = NativeCopies.sha256();
                try (OutputStream out = Channels.newOutputStream(FileChannel.open(temporary, Set.of(
                        StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS),
                        OWNER_ONLY))) {
                    new DigestInputStream(in, sha256).transferTo(out);
                }
                NativeCopies.checkDigest(resource, NativeCopies.hex(sha256.digest()), expected);
            }
            Map<String, Object> made = attributes(temporary);
            if (made == null || !isOurs(made)) {
                throw new IOException(temporary + " was made by this process, yet its file system reports "
                        + "another owner or mode (" + made + ")");
            }
            Files.move(temporary, copy, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            Map<String, Object> placed = attributes(copy);
            if (placed == null || !made.get("fileKey").equals(placed.get("fileKey"))) {
                throw new IOException(copy + " is not the file just written");
            }
            writeRecord(checked, record(expected, placed));
            return placed.get("fileKey");
        } catch (IOException | RuntimeException | Error failed) {
            Files.deleteIfExists(temporary);
            throw failed;
        }
    }

    private static String record(String digest, Map<String, Object> seen) {
        return digest + " " + seen.get("size") + " " + ((FileTime) seen.get("ctime")).to(TimeUnit.NANOSECONDS)
                + " " + seen.get("fileKey") + "\n";
    }

    // Through the locked channel: another descriptor's close would drop the lock.
    private static String readRecord(FileChannel checked) throws IOException {
        ByteBuffer buffer = ByteBuffer.allocate(512);
        checked.position(0);
        while (buffer.hasRemaining() && checked.read(buffer) > 0) {
            // until the end or the buffer is full
        }
        return new String(buffer.array(), 0, buffer.position(), StandardCharsets.US_ASCII);
    }

    private static void writeRecord(FileChannel checked, String record) throws IOException {
        checked.truncate(0);
        checked.write(ByteBuffer.wrap(record.getBytes(StandardCharsets.US_ASCII)), 0);
    }

    /** A file's attributes, not following a link; null when it is missing. */
    private static Map<String, Object> attributes(Path file) throws IOException {
        try {
            return Files.readAttributes(file, "unix:uid,mode,fileKey,isRegularFile,size,ctime,lastModifiedTime",
                    LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException missing) {
            return null;
        }
    }

    // A regular file of this user that no one else may read or write.
    private boolean isOurs(Map<String, Object> seen) {
        return Boolean.TRUE.equals(seen.get("isRegularFile")) && (Integer) seen.get("uid") == self
                && ((Integer) seen.get("mode") & GROUP_OR_OTHER) == 0;
    }

    /**
     * Whether a name is that of a kept copy, "<name>-<16 hex digits>.so",
     * the name of letters, digits, '.' and '_': checked by hand, as the sweep
     * runs on the first activation's path.
     */
    static boolean isKeptName(String name) {
        int dash = name.length() - ".so".length() - 16 - 1;
        if (dash < 1 || !name.endsWith(".so") || name.charAt(dash) != '-') {
            return false;
        }
        for (int index = 0; index < dash; index++) {
            char c = name.charAt(index);
            if (!(c >= 'A' && c <= 'Z' || c >= 'a' && c <= 'z' || c >= '0' && c <= '9' || c == '.' || c == '_')) {
                return false;
            }
        }
        for (int index = dash + 1; index < dash + 17; index++) {
            char c = name.charAt(index);
            if (!(c >= '0' && c <= '9' || c >= 'a' && c <= 'f')) {
                return false;
            }
        }
        return true;
    }

    /**
     * Whether this process maps the file, as {@link #mappedHere} would say:
     * only the lines that end with the path are split into their fields.
     * Asked at every start that tries the library before its host (whose
     * load fails then), where splitting every line of a JVM's map cost
     * milliseconds. False when the map cannot be read.
     */
    private static boolean isMappedHere(String path) {
        String maps;
        try {
            maps = new String(Files.readAllBytes(Paths.get("/proc/self/maps")), StandardCharsets.UTF_8);
        } catch (IOException | RuntimeException unreadable) {
            return false;
        }
        for (int start = 0; start < maps.length();) {
            int end = maps.indexOf('\n', start);
            if (end < 0) {
                end = maps.length();
            }
            if (end - start >= path.length() && maps.startsWith(path, end - path.length())
                    && path.equals(mappedPath(maps.substring(start, end)))) {
                return true;
            }
            start = end + 1;
        }
        return false;
    }

    /** The path a line of /proc/self/maps names; null for a mapping of no file. */
    private static String mappedPath(String line) {
        // address perms offset dev inode path
        String[] fields = NativeCopies.whitespaceFields(line, 6);
        return fields.length == 6 ? fields[5] : null;
    }

    /** The files this process maps, by path; null when that cannot be read. */
    private static Set<String> mappedHere() {
        Set<String> mapped = new HashSet<>();
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/maps"), StandardCharsets.UTF_8)) {
                String path = mappedPath(line);
                if (path != null) {
                    mapped.add(path);
                }
            }
        } catch (IOException | RuntimeException unreadable) {
            return null;
        }
        return mapped;
    }

    /**
     * Removes this user's copies that were unused for {@link #UNUSED} and
     * that no process holds, with their records, and what a killed process
     * left; under the directory's lock. Anything else is left, and a failure
     * leaves a file for a later sweep.
     */
    private void sweep() {
        Instant now = Instant.now();
        try {
            FileChannel lock = lockDirectory();
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(directory)) {
                Set<String> mapped = mappedHere();
                if (mapped == null) {
                    return;  // which copies this process holds is not known
                }
                for (Path entry : entries) {
                    try {
                        sweep(entry, mapped, now);
                    } catch (IOException | RuntimeException unremovable) {
                        // left for a later sweep
                    }
                }
            } finally {
                lock.close();
            }
        } catch (IOException | RuntimeException unreadable) {
            // nothing swept this time
        }
    }

    private void sweep(Path entry, Set<String> mapped, Instant now) throws IOException {
        String name = entry.getFileName().toString();
        Map<String, Object> seen = attributes(entry);
        if (seen == null || !Boolean.TRUE.equals(seen.get("isRegularFile")) || (Integer) seen.get("uid") != self) {
            return;
        }
        boolean abandoned = olderThan(seen, ABANDONED, now);
        if (name.startsWith(TEMPORARY_PREFIX)) {
            if (abandoned) {
                Files.delete(entry);
            }
            return;
        }
        if (!isKeptName(name) || mapped.contains(entry.toString())) {
            return;
        }
        Path checked = checked(entry);
        Map<String, Object> record = attributes(checked);
        if (record == null) {
            // Every start makes the record before the copy: a copy without one was left.
            if (abandoned) {
                Files.delete(entry);
            }
            return;
        }
        // Never a record this process holds: closing the channel here would drop that lock.
        boolean held;
        synchronized (HELD) {
            held = HELD.containsKey(checked);
        }
        if (held || !olderThan(record, UNUSED, now)
                || !Boolean.TRUE.equals(record.get("isRegularFile")) || (Integer) record.get("uid") != self) {
            return;
        }
        try (FileChannel channel = FileChannel.open(checked, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS)) {
            FileLock unused = channel.tryLock();
            if (unused == null) {
                return;  // a process maps it
            }
            Files.delete(entry);
            Files.delete(checked);
        } catch (OverlappingFileLockException heldInThisJvm) {
            // another class loader of this JVM holds it
        }
    }

    private static boolean olderThan(Map<String, Object> seen, Duration age, Instant now) {
        return ((FileTime) seen.get("lastModifiedTime")).toInstant().plus(age).isBefore(now);
    }
}
