package norv.tracing.dtrace;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.DigestInputStream;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * The copies of this jar's natives that one loading makes: on Linux, unless
 * {@value JVM#TMPDIR_PROPERTY} names a folder, the copies kept in the user's
 * cache ({@link KeptCopies}); where that cache cannot be used, or another
 * class loader of the JVM has loaded a kept copy already, and elsewhere,
 * temporary copies in a directory of their own under the extraction folder
 * ({@value JVM#TMPDIR_PROPERTY}, else {@code java.io.tmpdir}), as follows.
 *
 * <p>The JVM loads a native by its path, so every directory on the way to a
 * copy must be one no other user can rename entries of: owned by root or by
 * this user, and writable by no one else unless it has the sticky bit. This
 * user is the process's effective uid, never the owner of a file: the owner
 * of the folder could put a directory of its own in the place of a new one,
 * and a file system may report an owner that is not the one who made a file
 * (NFS with root_squash, vfat mounted with uid=). The folder is checked
 * before anything is made in it; a folder that fails the check, or is
 * mounted {@code noexec}, is refused with the reason. The new directory and
 * each copy must be the ones this process made (their file keys), owned by
 * this user and writable by no one else, both when made and again just
 * before a copy is loaded. Each copy is checked against the SHA-256 digest
 * the build recorded beside it in the jar, so a damaged jar is a load
 * failure, not a crash in the dynamic loader.
 *
 * <p>The directory is named {@code vetl-jar-<pid>-<random>} and holds a lock
 * file that this process keeps locked while the directory exists. The kernel
 * drops the lock when the process ends, however it ends and in whatever pid
 * namespace it runs, so the next loading in any process removes the
 * directories of this user whose lock it can take, and no other, through
 * descriptors of the folder and the directory that follow no link: the pid in
 * the name only keeps a loading from testing the locks of its own process,
 * since closing any descriptor of a locked file drops its process's lock.
 * Where the system deletes loaded files (Linux), the copies and the directory
 * go as soon as loading ends; elsewhere they stay until the process ends and
 * a later start removes them.
 */
final class NativeCopies implements AutoCloseable {
    static final String DIRECTORY_PREFIX = "vetl-jar-";
    static final String DIGEST_SUFFIX = ".sha256";
    private static final String LOCK_FILE = ".lock";
    private static final int STICKY = 01000;
    private static final int GROUP_OR_OTHER_WRITE = 0022;
    // Locks of directories kept until the process ends (where loaded files
    // cannot be deleted): never closed, since closing drops the lock.
    private static final List<FileChannel> KEPT_LOCKS = new ArrayList<>();

    private final boolean deletesLoadedFiles;
    // The user's cache of copies, once opened; or why it is not used.
    private KeptCopies kept;
    private KeptCopies.Unusable keptUnusable;
    private Path directory;
    // Where the system has owners and modes (not Windows): this user, and
    // the file keys of the directory and copies as this process made them.
    private Integer self;
    private Object directoryKey;
    private final Map<Path, Object> copyKeys = new HashMap<>();
    private FileChannel lockChannel;
    private final List<Path> copies = new ArrayList<>();
    private final List<Path> loaded = new ArrayList<>();

    NativeCopies(boolean deletesLoadedFiles) {
        this.deletesLoadedFiles = deletesLoadedFiles;
    }

    /**
     * Loads the copy kept in the user's cache (KeptCopies), where the
     * extraction folder is not named and the system deletes loaded files
     * (Linux); null where the cache cannot be used, which is then why.
     */
    private Path loadKept(String resource, String fileName) {
        if (!deletesLoadedFiles || System.getProperty(JVM.TMPDIR_PROPERTY) != null
                || !System.getProperty("os.name", "").toLowerCase(Locale.ROOT).startsWith("linux")) {
            return null;
        }
        String expected = recordedDigest(resource);
        try {
            if (kept == null && keptUnusable == null) {
                int uid;
                try {
                    uid = effectiveUid();
                } catch (LibraryLoader.Refused unknown) {
                    throw new KeptCopies.Unusable(unknown.getMessage());
                }
                kept = KeptCopies.open(uid);
            }
            if (kept != null) {
                return kept.load(resource, fileName, expected);
            }
        } catch (KeptCopies.Unusable unusable) {
            keptUnusable = unusable;
            kept = null;
            System.getLogger(TracingReport.LOGGER).log(System.Logger.Level.DEBUG, "the natives are not kept in "
                    + "the user's cache: " + unusable.getMessage() + "; they are copied into " + where()
                    + " and deleted once loaded");
        }
        return null;
    }

    /**
     * Loads a native of this jar from its copy ({@link #extract}), which then
     * goes where loaded files can be deleted; the copy's path.
     */
    Path load(String resource, String fileName) {
        Path kept = loadKept(resource, fileName);
        if (kept != null) {
            return kept;
        }
        Path copy;
        try {
            copy = extract(resource, fileName);
        } catch (LibraryLoader.Refused refused) {
            if (keptUnusable != null) {
                refused.addSuppressed(keptUnusable);
            }
            throw refused;
        }
        if (self != null) {
            // The path is resolved again by the loader: it must still lead to what this process wrote.
            checkMadeHere(directory, self, directoryKey);
            checkMadeHere(copy, self, copyKeys.get(copy));
        }
        System.load(copy.toString());
        loaded(copy);
        return copy;
    }

    /**
     * Copies a native of this jar, checked against its recorded digest, into
     * this loading's directory; the same resource twice gives the same copy.
     */
    private Path extract(String resource, String fileName) {
        for (Path copy : copies) {
            if (copy.getFileName().toString().equals(fileName)) {
                return copy;
            }
        }
        String expected = recordedDigest(resource);
        try (InputStream in = NativeCopies.class.getResourceAsStream(resource)) {
            if (in == null) {
                throw new LibraryLoader.Refused("this jar carries no " + resource);
            }
            Path made = directory();
            Path copy = made.resolve(fileName);
            MessageDigest sha256 = sha256();
            Set<StandardOpenOption> creation = EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
            try {
                try (OutputStream out = Channels.newOutputStream(self != null
                        ? Files.newByteChannel(copy, withNoFollow(creation), ownerOnly("rw-------"))
                        : Files.newByteChannel(copy, withNoFollow(creation)))) {
                    if (self != null) {
                        copyKeys.put(copy, checkMadeHere(copy, self, null));
                    }
                    new DigestInputStream(in, sha256).transferTo(out);
                }
                checkDigest(resource, hex(sha256.digest()), expected);
            } catch (IOException | RuntimeException | Error failed) {
                deleteQuietly(copy);
                throw failed;
            }
            copies.add(copy);
            return copy;
        } catch (IOException failure) {
            throw new LibraryLoader.Refused("cannot copy " + resource + " out of this jar into " + where() + ": "
                    + reason(failure) + "; make room there, or set " + JVM.TMPDIR_PROPERTY
                    + " to a folder that has it", failure);
        }
    }

    /** Refuses a copy of the jar's resource whose digest is not the one its build recorded. */
    static void checkDigest(String resource, String actual, String expected) {
        if (!actual.equals(expected)) {
            throw new LibraryLoader.Refused("this jar is damaged: its " + resource + " has the SHA-256 " + actual
                    + ", not the " + expected + " its build recorded; replace the jar");
        }
    }

    private static Set<OpenOption> withNoFollow(Set<StandardOpenOption> options) {
        Set<OpenOption> all = new HashSet<>(options);
        all.add(LinkOption.NOFOLLOW_LINKS);
        return all;
    }

    /** The system's reason for a failure, as "No space left on device". */
    static String reason(IOException failure) {
        if (failure instanceof AccessDeniedException) {
            return "Permission denied (" + failure.getMessage() + ")";
        }
        if (failure instanceof FileSystemException && ((FileSystemException) failure).getReason() != null) {
            return ((FileSystemException) failure).getReason() + " (" + ((FileSystemException) failure).getFile()
                    + ")";
        }
        return String.valueOf(failure.getMessage());
    }

    /** Notes that a copy was loaded: where loaded files can be deleted, it goes now. */
    private void loaded(Path copy) {
        loaded.add(copy);
        if (deletesLoadedFiles) {
            deleteQuietly(copy);
        }
    }

    /**
     * Ends this loading: removes every copy that can go and, where the
     * system deletes loaded files, the directory and its lock.
     */
    @Override
    public void close() {
        if (directory == null) {
            return;
        }
        for (Path copy : copies) {
            if (deletesLoadedFiles || !loaded.contains(copy)) {
                deleteQuietly(copy);
            }
        }
        if (deletesLoadedFiles || loaded.isEmpty()) {
            deleteQuietly(directory.resolve(LOCK_FILE));
            deleteQuietly(directory);
            closeQuietly(lockChannel);
        } else {
            synchronized (KEPT_LOCKS) {
                KEPT_LOCKS.add(lockChannel);
            }
            for (Path copy : loaded) {
                copy.toFile().deleteOnExit();
            }
        }
        directory = null;
    }

    /** The extraction folder as configured: the property, else java.io.tmpdir. */
    static Path folder() {
        String named = System.getProperty(JVM.TMPDIR_PROPERTY);
        return Paths.get(named != null ? named : System.getProperty("java.io.tmpdir"));
    }

    /** The folder in words, for reasons: which setting chose it. */
    static String where() {
        String named = System.getProperty(JVM.TMPDIR_PROPERTY);
        return named != null ? JVM.TMPDIR_PROPERTY + " (" + named + ")"
                : "java.io.tmpdir (" + System.getProperty("java.io.tmpdir") + ")";
    }

    private Path directory() throws IOException {
        if (directory != null) {
            return directory;
        }
        Path folder;
        try {
            folder = folder().toRealPath();
        } catch (IOException missing) {
            throw new LibraryLoader.Refused(where() + " is not a folder that exists; set " + JVM.TMPDIR_PROPERTY
                    + " to one where this jar may copy its natives (" + missing + ")");
        }
        boolean posix = folder.getFileSystem().supportedFileAttributeViews().contains("unix");
        if (posix) {
            refuseNoexec(folder);
            self = effectiveUid();
            refuseUnsafe(folder, self);
        }
        String prefix = DIRECTORY_PREFIX + ProcessHandle.current().pid() + "-";
        for (int attempt = 0; attempt < 10; attempt++) {
            Path made;
            try {
                made = posix
                        ? Files.createTempDirectory(folder, prefix, ownerOnly("rwx------"))
                        // Windows: a new directory under the user's temporary folder
                        // inherits that folder's access list, which admits the user alone.
                        : Files.createTempDirectory(folder, prefix);
            } catch (IOException unwritable) {
                throw new LibraryLoader.Refused("the natives cannot be copied into " + where() + ": no directory "
                        + "can be made there: " + reason(unwritable) + "; set " + JVM.TMPDIR_PROPERTY
                        + " to a folder that this user can write to", unwritable);
            }
            Object key = null;
            if (posix) {
                try {
                    key = checkMadeHere(made, self, null);
                } catch (RuntimeException | Error refused) {
                    deleteQuietly(made);
                    throw refused;
                }
            }
            FileChannel lock = lock(made);
            if (lock != null) {
                directory = made;
                directoryKey = key;
                lockChannel = lock;
                sweep(folder, self);
                return made;
            }
            // Another process's start swept the directory before its lock was taken.
            deleteQuietly(made.resolve(LOCK_FILE));
            deleteQuietly(made);
        }
        throw new IOException("no directory of its own could be locked in " + folder);
    }

    // The lock file, created and locked; null when a sweep took it first.
    private static FileChannel lock(Path made) throws IOException {
        Path lockFile = made.resolve(LOCK_FILE);
        FileChannel channel = FileChannel.open(lockFile, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE,
                LinkOption.NOFOLLOW_LINKS);
        try {
            Object created = Files.readAttributes(lockFile, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS)
                    .fileKey();
            FileLock lock = channel.tryLock();
            if (lock != null && created.equals(Files.readAttributes(lockFile, BasicFileAttributes.class,
                    LinkOption.NOFOLLOW_LINKS).fileKey())) {
                return channel;
            }
        } catch (NoSuchFileException swept) {
            // a sweep removed it: try another directory
        } catch (IOException | RuntimeException failure) {
            closeQuietly(channel);
            throw failure;
        }
        closeQuietly(channel);
        return null;
    }

    // Checks and splits by hand, here and below, rather than by regular
    // expressions: they run on every start, on the first activation's path.

    /** The pid in a directory's name "vetl-jar-<pid>-<number>" (digits each); null for another name. */
    static String pidOfDirectory(String name) {
        if (!name.startsWith(DIRECTORY_PREFIX)) {
            return null;
        }
        int dash = name.indexOf('-', DIRECTORY_PREFIX.length());
        return dash > DIRECTORY_PREFIX.length() && allDigits(name, DIRECTORY_PREFIX.length(), dash)
                && dash + 1 < name.length() && allDigits(name, dash + 1, name.length())
                ? name.substring(DIRECTORY_PREFIX.length(), dash) : null;
    }

    private static boolean allDigits(String text, int from, int to) {
        for (int index = from; index < to; index++) {
            if (text.charAt(index) < '0' || text.charAt(index) > '9') {
                return false;
            }
        }
        return true;
    }

    /**
     * The text split at each run of white space (space, tab, line feed, vertical
     * tab, form feed, carriage return) into at most {@code limit} fields, the
     * last holding the rest: as {@code text.split("\\s+", limit)} does.
     */
    static String[] whitespaceFields(String text, int limit) {
        List<String> fields = new ArrayList<>();
        int start = 0;
        int at = 0;
        while (at < text.length() && fields.size() < limit - 1) {
            if (isWhitespace(text.charAt(at))) {
                fields.add(text.substring(start, at));
                while (at < text.length() && isWhitespace(text.charAt(at))) {
                    at++;
                }
                start = at;
            } else {
                at++;
            }
        }
        fields.add(text.substring(start));
        return fields.toArray(new String[0]);
    }

    private static boolean isWhitespace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == 0x0B || c == '\f' || c == '\r';
    }

    /**
     * Removes the directories of ended processes: this user's, named as this
     * class names them, whose lock file can be locked. Failures leave a
     * directory for a later start, and the sweep goes on with the next one.
     */
    private static void sweep(Path folder, Integer self) {
        long pid = ProcessHandle.current().pid();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder, DIRECTORY_PREFIX + "*")) {
            for (Path entry : entries) {
                String pidOfName = pidOfDirectory(entry.getFileName().toString());
                if (pidOfName == null) {
                    continue;
                }
                try {
                    // A number no pid can be was not named here: skipped, as any other name.
                    if (Long.parseLong(pidOfName) == pid) {
                        continue;
                    }
                    if (entries instanceof SecureDirectoryStream && self != null) {
                        removeIfEnded((SecureDirectoryStream<Path>) entries, entry, self);
                    } else if (self == null && Files.isDirectory(entry, LinkOption.NOFOLLOW_LINKS)) {
                        removeIfEnded(entry);
                    }
                } catch (IOException | RuntimeException unremovable) {
                    // no lock file (being made, or not ours), in use, or not a pid: left alone
                }
            }
        } catch (IOException | RuntimeException unreadable) {
            // nothing swept this time
        }
    }

    /**
     * Removes a directory of this user whose lock no process holds, by
     * descriptors: of the folder, and of the directory opened without
     * following a link and checked to be the one this user owns, so that no
     * rename sends the removal elsewhere.
     */
    private static void removeIfEnded(SecureDirectoryStream<Path> folder, Path entry, int self) throws IOException {
        Path name = entry.getFileName();
        Map<String, Object> seen = Files.readAttributes(entry, "unix:uid,fileKey", LinkOption.NOFOLLOW_LINKS);
        if (!Integer.valueOf(self).equals(seen.get("uid"))) {
            return;
        }
        try (SecureDirectoryStream<Path> directory = folder.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS)) {
            Object opened = directory.getFileAttributeView(BasicFileAttributeView.class).readAttributes().fileKey();
            if (opened == null || !opened.equals(seen.get("fileKey"))) {
                return;  // replaced since it was looked at
            }
            Path lockName = name.getFileSystem().getPath(LOCK_FILE);
            try (SeekableByteChannel channel = directory.newByteChannel(lockName,
                    Set.of(StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS))) {
                if (!(channel instanceof FileChannel) || !ended((FileChannel) channel)) {
                    return;
                }
                for (Path file : directory) {
                    if (!file.getFileName().equals(lockName)) {
                        directory.deleteFile(file.getFileName());
                    }
                }
                directory.deleteFile(lockName);
            }
            folder.deleteDirectory(name);
        }
    }

    // Whether no process holds the lock: then this one does, until the channel closes.
    private static boolean ended(FileChannel channel) throws IOException {
        try {
            return channel.tryLock() != null;
        } catch (OverlappingFileLockException ours) {
            return false;
        }
    }

    // Where the system gives no descriptor walks (Windows), by path.
    private static void removeIfEnded(Path entry) throws IOException {
        try (FileChannel channel = FileChannel.open(entry.resolve(LOCK_FILE), StandardOpenOption.WRITE,
                LinkOption.NOFOLLOW_LINKS)) {
            if (!ended(channel)) {
                return;
            }
            try (DirectoryStream<Path> files = Files.newDirectoryStream(entry)) {
                for (Path file : files) {
                    if (!file.getFileName().toString().equals(LOCK_FILE)) {
                        Files.deleteIfExists(file);
                    }
                }
            }
            Files.deleteIfExists(entry.resolve(LOCK_FILE));
            Files.deleteIfExists(entry);
        }
    }

    /**
     * The process's effective uid, from the kernel's own account of the
     * process: the owner of a file says who made it only on some file systems.
     */
    static int effectiveUid() {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"), StandardCharsets.UTF_8)) {
                // Uid: real effective saved filesystem
                if (line.startsWith("Uid:")) {
                    // Unsigned: uids past 2^31 (container platforms' ranges) are
                    // then the same int as the file attribute "unix:uid".
                    return Integer.parseUnsignedInt(whitespaceFields(line.substring(4).trim(), 3)[1]);
                }
            }
        } catch (IOException | RuntimeException unreadable) {
            throw new LibraryLoader.Refused("the natives are not copied into " + where() + ": which user this "
                    + "process runs as cannot be read from /proc/self/status (" + unreadable + ")");
        }
        throw new LibraryLoader.Refused("the natives are not copied into " + where() + ": /proc/self/status "
                + "gives no Uid line, so which user this process runs as is not known");
    }

    /**
     * Checks that a directory or copy is the one this process made: not a
     * link, owned by this user, writable by no one else, and (when known)
     * the file made; returns its file key.
     */
    private static Object checkMadeHere(Path made, int self, Object key) {
        Map<String, Object> found;
        try {
            found = Files.readAttributes(made, "unix:uid,mode,fileKey,isDirectory,isRegularFile",
                    LinkOption.NOFOLLOW_LINKS);
        } catch (IOException failure) {
            throw new LibraryLoader.Refused("the natives are not loaded from " + where() + ": " + made
                    + " cannot be examined: " + reason(failure) + "; set " + JVM.TMPDIR_PROPERTY
                    + " to a folder only you and root can change", failure);
        }
        int uid = (Integer) found.get("uid");
        int mode = (Integer) found.get("mode");
        String problem = null;
        if (!Boolean.TRUE.equals(found.get("isDirectory")) && !Boolean.TRUE.equals(found.get("isRegularFile"))) {
            problem = "is neither a directory nor a file";
        } else if (uid != self) {
            problem = "was made by this process, yet its file system reports it as owned by uid " + uid
                    + ", not by this user (uid " + self + "), as NFS with root_squash or a vfat or smb mount with "
                    + "uid= does; or another user put it there";
        } else if ((mode & GROUP_OR_OTHER_WRITE) != 0) {
            problem = "is writable by others (mode " + Integer.toOctalString(mode & 07777) + ")";
        } else if (key != null && !key.equals(found.get("fileKey"))) {
            problem = "is no longer the file this process made: another was put in its place";
        }
        if (problem != null) {
            throw new LibraryLoader.Refused("the natives are not loaded from " + where() + ": " + made + " "
                    + problem + "; set " + JVM.TMPDIR_PROPERTY + " to a folder on a file system that keeps "
                    + "owners, which only you and root can change");
        }
        return found.get("fileKey");
    }

    /**
     * Refuses a folder on whose path another user could rename an entry: the
     * JVM loads a copy by its path, after the copy was written.
     */
    private static void refuseUnsafe(Path folder, int self) throws IOException {
        for (Path dir = folder; dir != null; dir = dir.getParent()) {
            String problem = unsafeProblem(dir, self);
            if (problem != null) {
                throw new LibraryLoader.Refused("the natives are not copied into " + where() + ": " + dir + " "
                        + problem + ", so another user could swap a copy before it is loaded; set "
                        + JVM.TMPDIR_PROPERTY + " to a folder only you and root can change");
            }
        }
    }

    /**
     * What makes a directory one whose entries another user could rename
     * (owned by another, or writable by others without the sticky bit), or
     * null when nothing does.
     */
    static String unsafeProblem(Path dir, int self) throws IOException {
        int uid = (Integer) Files.getAttribute(dir, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) Files.getAttribute(dir, "unix:mode", LinkOption.NOFOLLOW_LINKS);
        if (uid != 0 && uid != self) {
            return "belongs to another user (uid " + uid + "; this process runs as uid " + self + ")";
        }
        if ((mode & GROUP_OR_OTHER_WRITE) != 0 && (mode & STICKY) == 0) {
            return "is writable by others (mode " + Integer.toOctalString(mode & 07777) + ") and has no sticky bit";
        }
        return null;
    }

    /** Refuses a folder on a file system mounted noexec, where nothing can be loaded. */
    private static void refuseNoexec(Path folder) {
        String mountPoint = noexecMountPoint(folder);
        if (mountPoint != null) {
            throw new LibraryLoader.Refused(where() + " is on a file system mounted noexec (" + mountPoint
                    + "), from which no native can be loaded; set " + JVM.TMPDIR_PROPERTY
                    + " to a folder that allows executable files");
        }
    }

    /** The mount point of the noexec file system a folder is on (Linux), or null. */
    static String noexecMountPoint(Path folder) {
        if (!System.getProperty("os.name", "").toLowerCase(Locale.ROOT).startsWith("linux")) {
            return null;
        }
        String mountPoint = null;
        boolean noexec = false;
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/mountinfo"), StandardCharsets.UTF_8)) {
                // id parent major:minor root mount-point options ...
                String[] fields = line.split(" ");
                if (fields.length < 6) {
                    continue;
                }
                String point = unescapeMountField(fields[4]);
                boolean contains = folder.startsWith(Paths.get(point));
                // The last mount on the longest matching point is the one in force.
                if (contains && (mountPoint == null || point.length() >= mountPoint.length())) {
                    mountPoint = point;
                    noexec = List.of(fields[5].split(",")).contains("noexec");
                }
            }
        } catch (IOException | RuntimeException unreadable) {
            return null;  // loading will tell
        }
        return noexec ? mountPoint : null;
    }

    // mountinfo writes a space, tab, newline and backslash as \ooo.
    private static String unescapeMountField(String field) {
        StringBuilder text = new StringBuilder(field.length());
        for (int index = 0; index < field.length(); index++) {
            char next = field.charAt(index);
            if (next == '\\' && index + 3 < field.length()) {
                text.append((char) Integer.parseInt(field.substring(index + 1, index + 4), 8));
                index += 3;
            } else {
                text.append(next);
            }
        }
        return text.toString();
    }

    private static String recordedDigest(String resource) {
        try (InputStream in = NativeCopies.class.getResourceAsStream(resource + DIGEST_SUFFIX)) {
            if (in == null) {
                throw new LibraryLoader.Refused("this jar records no digest for " + resource
                        + ", so its copy cannot be checked; use a jar that this project's build made");
            }
            return new String(in.readAllBytes(), StandardCharsets.US_ASCII).trim().toLowerCase(Locale.ROOT);
        } catch (IOException failure) {
            throw new UncheckedIOException("cannot read " + resource + DIGEST_SUFFIX + " in this jar", failure);
        }
    }

    static MessageDigest sha256() {
        try {
            return MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException impossible) {
            // Every Java platform has SHA-256.
            throw new IllegalStateException(impossible);
        }
    }

    // Lower case, as the jar's digest files have it (HexFormat is Java 17's).
    static String hex(byte[] digest) {
        StringBuilder hex = new StringBuilder(digest.length * 2);
        for (byte each : digest) {
            hex.append(Character.forDigit((each >> 4) & 0xF, 16)).append(Character.forDigit(each & 0xF, 16));
        }
        return hex.toString();
    }

    private static FileAttribute<?> ownerOnly(String permissions) {
        return PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString(permissions));
    }

    // A file left behind is no reason to fail the load; a later start sweeps it.
    private static void deleteQuietly(Path path) {
        try {
            Files.deleteIfExists(path);
        } catch (IOException | RuntimeException ignored) {
            // left for the sweep
        }
    }

    private static void closeQuietly(FileChannel channel) {
        try {
            if (channel != null) {
                channel.close();
            }
        } catch (IOException ignored) {
            // the lock goes with the process in any case
        }
    }
}
