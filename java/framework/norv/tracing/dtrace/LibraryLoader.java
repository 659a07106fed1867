package norv.tracing.dtrace;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Locale;

/**
 * Loads the host module and the library for {@link JVM}, from a file, from
 * {@code java.library.path}, or from the copies this jar carries in the
 * layout {@code /<os>-<arch>/<file>}.
 *
 * <p>Failures are thrown as they arise ({@code UnsatisfiedLinkError}, and an
 * {@code UncheckedIOException} for a copy that cannot be written); the caller
 * turns them into the reason the library is not loaded.
 */
final class LibraryLoader {
    private static final String USDT_HOST_FILE = "libvetlusdt.so";

    private LibraryLoader() {}

    /**
     * Loads the host module named by the value of the host property: a file,
     * or the word {@value JVM#BUNDLED_USDT_HOST} for the jar's USDT host.
     * Nothing is loaded when the value is null.
     */
    static void loadHost(String value) {
        if (value == null) {
            return;
        }
        if (!value.equals(JVM.BUNDLED_USDT_HOST)) {
            System.load(value);
            return;
        }
        Platform platform = Platform.current();
        if (platform != Platform.LINUX_X86_64 && platform != Platform.LINUX_AARCH64) {
            throw new UnsatisfiedLinkError("the USDT host is built for Linux on x86-64 and AArch64 only, not for "
                    + Platform.describeRunning());
        }
        // Tracers find the probe objects through this file, so it stays for
        // as long as the JVM runs.
        Path copy = extract(platform.directory + "/" + USDT_HOST_FILE, USDT_HOST_FILE);
        try {
            System.load(copy.toString());
        } catch (LinkageError | RuntimeException failure) {
            deleteCopy(copy);
            throw failure;
        }
        deleteOnExit(copy);
    }

    /**
     * Loads the library: the file named by the value of the library property
     * when it is set; otherwise {@code vetl} from {@code java.library.path},
     * and failing that the jar's copy for the running platform. Returns what
     * was loaded, for messages.
     */
    static String loadLibrary(String value) {
        if (value != null) {
            System.load(value);
            return value;
        }
        try {
            System.loadLibrary("vetl");
            return System.mapLibraryName("vetl") + " from java.library.path";
        } catch (UnsatisfiedLinkError notOnPath) {
            try {
                return loadBundledLibrary();
            } catch (LinkageError | RuntimeException failure) {
                failure.addSuppressed(notOnPath);
                throw failure;
            }
        }
    }

    private static String loadBundledLibrary() {
        Platform platform = Platform.current();
        if (platform == null) {
            throw new UnsatisfiedLinkError("vetl is not in java.library.path, and this jar carries no library for "
                    + Platform.describeRunning());
        }
        Path copy = extract(platform.directory + "/" + platform.libraryFile, platform.libraryFile);
        try {
            System.load(copy.toString());
        } catch (LinkageError | RuntimeException failure) {
            deleteCopy(copy);
            throw failure;
        }
        if (platform.deletesLoadedFiles) {
            // The mapping outlives the file; nothing else needs it.
            deleteCopy(copy);
        } else {
            deleteOnExit(copy);
        }
        return copy + " (copied from this jar's " + platform.directory + ")";
    }

    /**
     * Copies a resource of this jar to a new directory of its own, readable by
     * the user alone, under the same file name. Each call makes a directory
     * no other process has, and the file is created there exclusively, so
     * JVMs starting together never share or replace a copy.
     */
    private static Path extract(String resource, String fileName) {
        try (InputStream in = LibraryLoader.class.getResourceAsStream(resource)) {
            if (in == null) {
                throw new UnsatisfiedLinkError("this jar carries no " + resource);
            }
            Path directory = ownerOnlyDirectory();
            Path copy = directory.resolve(fileName);
            try (OutputStream out = Files.newOutputStream(copy, StandardOpenOption.CREATE_NEW,
                    StandardOpenOption.WRITE)) {
                in.transferTo(out);
            } catch (IOException | RuntimeException failure) {
                deleteCopy(copy);
                throw failure;
            }
            return copy;
        } catch (IOException failure) {
            throw new UncheckedIOException("cannot copy " + resource + " out of this jar", failure);
        }
    }

    private static Path ownerOnlyDirectory() throws IOException {
        if (FileSystems.getDefault().supportedFileAttributeViews().contains("posix")) {
            FileAttribute<?> ownerOnly = PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));
            return Files.createTempDirectory("vetl-", ownerOnly);
        }
        // Windows: a new directory under the user's temporary folder inherits
        // that folder's access list, which admits the user alone.
        return Files.createTempDirectory("vetl-");
    }

    // Removes a copy and the directory made for it; a failure leaves files
    // behind in the temporary folder, which is no reason to fail the load.
    private static void deleteCopy(Path copy) {
        try {
            Files.deleteIfExists(copy);
            Files.deleteIfExists(copy.getParent());
        } catch (IOException | RuntimeException ignored) {
            // left for the system's cleaning of temporary files
        }
    }

    private static void deleteOnExit(Path copy) {
        // Deleted in the reverse order of the requests: the file, then its directory.
        copy.getParent().toFile().deleteOnExit();
        copy.toFile().deleteOnExit();
    }

    /** The platforms this jar can carry a library for. */
    private enum Platform {
        LINUX_X86_64("/linux-x86_64", "libvetl.so", true),
        LINUX_AARCH64("/linux-aarch64", "libvetl.so", true),
        WINDOWS_X86_64("/windows-x86_64", "vetl.dll", false);

        final String directory;
        final String libraryFile;
        // Whether a loaded module's file may be deleted while it is mapped.
        final boolean deletesLoadedFiles;

        Platform(String directory, String libraryFile, boolean deletesLoadedFiles) {
            this.directory = directory;
            this.libraryFile = libraryFile;
            this.deletesLoadedFiles = deletesLoadedFiles;
        }

        /** The running platform, or null when it is none of these. */
        static Platform current() {
            String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
            String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
            if (arch.equals("aarch64")) {
                return os.startsWith("linux") ? LINUX_AARCH64 : null;
            }
            boolean x86_64 = arch.equals("amd64") || arch.equals("x86_64");
            if (!x86_64) {
                return null;
            }
            if (os.startsWith("linux")) {
                return LINUX_X86_64;
            }
            if (os.startsWith("windows")) {
                return WINDOWS_X86_64;
            }
            return null;
        }

        static String describeRunning() {
            return System.getProperty("os.name") + " on " + System.getProperty("os.arch");
        }
    }
}
