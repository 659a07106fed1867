package norv.tracing.dtrace;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.function.Consumer;

/**
 * Loads the library for {@link JVM}, and a host module where the process has
 * none: from files, from {@code java.library.path}, or from the copies this
 * jar carries in the layout {@code /<os>-<arch>/<file>} (NativeCopies).
 *
 * <p>One host serves the process, whatever the class loaders: the library
 * binds to whatever module in the process's global scope defines the host's
 * allocator, so it is loaded first, and loads only where a host is there
 * already (the VM's own, one preloaded, or one that another copy of this
 * framework loaded). Only where it cannot is a host loaded, and the library
 * then loaded again. Every failed attempt is kept: the last one is the
 * failure, the earlier ones its suppressed exceptions.
 */
final class LibraryLoader {
    static final String USDT_HOST_FILE = "libvetlusdt.so";

    /** What loading found, for {@link JVM} and the report. */
    static final class Outcome {
        /** Where the library came from; null when it did not load. */
        final String library;
        /** Which host serves the process, or why none was loaded. */
        final String host;
        /** Why the library did not load; null when it did. */
        final Throwable failure;

        Outcome(String library, String host, Throwable failure) {
            this.library = library;
            this.host = host;
            this.failure = failure;
        }
    }

    /** What the host property asks for. */
    private enum HostChoice {
        /** Unset: the jar's USDT host where it carries one and the process has no host. */
        DEFAULT,
        /** {@value JVM#NO_HOST}: never load one. */
        NONE,
        /** {@value JVM#BUNDLED_USDT_HOST}: the jar's USDT host. */
        BUNDLED,
        /** A file. */
        FILE
    }

    private LibraryLoader() {}

    /**
     * Loads the library, and the host it needs when the process has none.
     * {@code checkBound} throws when a loaded file is not the library.
     */
    static Outcome load(String hostValue, String libraryValue, Consumer<String> checkBound) {
        HostChoice choice = hostValue == null ? HostChoice.DEFAULT
                : hostValue.equals(JVM.NO_HOST) ? HostChoice.NONE
                : hostValue.equals(JVM.BUNDLED_USDT_HOST) ? HostChoice.BUNDLED : HostChoice.FILE;
        Platform platform = Platform.current();
        List<Throwable> attempts = new ArrayList<>();
        try (NativeCopies copies = new NativeCopies(platform == null || platform.deletesLoadedFiles)) {
            Library library = new Library(libraryValue, platform, copies, checkBound);
            try {
                return new Outcome(library.load(), present(choice, hostValue), null);
            } catch (Refused | IllegalCallerException | SecurityException terminal) {
                // No host would change these.
                return failed(terminal, attempts);
            } catch (LinkageError | RuntimeException withoutHost) {
                if (choice == HostChoice.NONE) {
                    // No host is to be loaded: tracing off is the choice made,
                    // unless the library failed for another reason.
                    return failed(String.valueOf(withoutHost.getMessage()).contains("MELVOR_")
                            ? new Refused(noHostAsChosen(withoutHost), withoutHost)
                            : withoutHost, attempts);
                }
                attempts.add(withoutHost);
            }
            String host;
            try {
                host = loadHost(choice, hostValue, platform, copies);
            } catch (LinkageError | RuntimeException noHost) {
                return failed(noHost, attempts);
            }
            try {
                return new Outcome(library.load(), host, null);
            } catch (LinkageError | RuntimeException failure) {
                return failed(failure, attempts);
            }
        } catch (LinkageError | RuntimeException failure) {
            return failed(failure, attempts);
        }
    }

    private static Outcome failed(Throwable failure, List<Throwable> attempts) {
        for (Throwable earlier : attempts) {
            if (earlier != failure) {
                failure.addSuppressed(earlier);
            }
        }
        return new Outcome(null, null, failure);
    }

    // Tracing off as the host property chose, with the library's words and how to trace.
    private static String noHostAsChosen(Throwable unbound) {
        return "no host: as " + JVM.HOST_PROPERTY + "=" + JVM.NO_HOST + " chose, none is loaded, and the process "
                + "has none of its own (the VM's, or one preloaded with LD_PRELOAD) for the library to bind to ("
                + unbound.getMessage() + "); to trace, unset " + JVM.HOST_PROPERTY + " or set it to "
                + JVM.BUNDLED_USDT_HOST + " or to a host file";
    }

    private static String present(HostChoice choice, String hostValue) {
        // Read after "host ": "host already in the process (...)".
        String present = "already in the process (the VM's own, preloaded, or loaded by another copy of "
                + "this framework)";
        switch (choice) {
            case NONE:
            case DEFAULT:
                return present;
            default:
                return present + "; " + JVM.HOST_PROPERTY + "=" + hostValue + " was not loaded beside it";
        }
    }

    /** Loads the host the property asks for; returns what it was, for the report. */
    private static String loadHost(HostChoice choice, String hostValue, Platform platform, NativeCopies copies) {
        if (choice == HostChoice.FILE) {
            if (!Files.isRegularFile(Paths.get(hostValue))) {
                throw new UnsatisfiedLinkError("the host " + hostValue + " that " + JVM.HOST_PROPERTY
                        + " names is not a file");
            }
            System.load(hostValue);
            return hostValue + " (named by " + JVM.HOST_PROPERTY + ")";
        }
        String resource = platform == null ? null : platform.directory + "/" + USDT_HOST_FILE;
        if (resource == null || LibraryLoader.class.getResource(resource) == null) {
            throw new UnsatisfiedLinkError("the process has no host, and this jar carries no USDT host for "
                    + Platform.describeRunning());
        }
        copies.load(resource, USDT_HOST_FILE);
        return "the USDT host from this jar" + (choice == HostChoice.DEFAULT ? ", by default" : "");
    }

    /**
     * A failure that no host would change: a file that loaded but is not the
     * library, a platform the jar carries nothing for, an extraction folder
     * refused, a damaged jar.
     */
    static final class Refused extends UnsatisfiedLinkError {
        private static final long serialVersionUID = 1L;

        Refused(String message) {
            super(message);
        }

        Refused(String message, Throwable cause) {
            super(message);
            initCause(cause);
        }
    }

    /**
     * The library as the property or the platform gives it: the file named
     * by the library property; otherwise {@code vetl} from
     * {@code java.library.path}, and failing that the jar's copy for the
     * running platform, made once however often loading is tried.
     */
    private static final class Library {
        private final String named;
        private final Platform platform;
        private final NativeCopies copies;
        private final Consumer<String> checkBound;

        Library(String named, Platform platform, NativeCopies copies, Consumer<String> checkBound) {
            this.named = named;
            this.platform = platform;
            this.copies = copies;
            this.checkBound = checkBound;
        }

        String load() {
            String loaded = loadFile();
            checkBound.accept(loaded);
            return loaded;
        }

        private String loadFile() {
            if (named != null) {
                System.load(named);
                return named + " (named by " + JVM.LIBRARY_PROPERTY + ")";
            }
            try {
                System.loadLibrary("vetl");
                return System.mapLibraryName("vetl") + " from java.library.path";
            } catch (UnsatisfiedLinkError notOnPath) {
                try {
                    return loadBundled();
                } catch (LinkageError | RuntimeException failure) {
                    failure.addSuppressed(notOnPath);
                    throw failure;
                }
            }
        }

        private String loadBundled() {
            if (platform == null) {
                throw new Refused("vetl is not in java.library.path, and this jar carries no library for "
                        + Platform.describeRunning() + "; " + Platform.carried());
            }
            if (LibraryLoader.class.getResource(platform.directory + "/" + platform.libraryFile) == null) {
                throw new Refused("this jar carries no natives for " + platform.directory.substring(1) + " ("
                        + Platform.describeRunning() + "), the platform this JVM runs on; " + Platform.carried()
                        + ". Use a jar built with natives for " + platform.directory.substring(1)
                        + ", or name a library built for it with " + JVM.LIBRARY_PROPERTY);
            }
            Path copy = copies.load(platform.directory + "/" + platform.libraryFile, platform.libraryFile);
            return copy + " (copied from this jar's " + platform.directory + ")";
        }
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

        /** The platforms whose library this jar carries, in words. */
        static String carried() {
            List<String> carried = new ArrayList<>();
            for (Platform platform : values()) {
                if (LibraryLoader.class.getResource(platform.directory + "/" + platform.libraryFile) != null) {
                    carried.add(platform.directory.substring(1));
                }
            }
            return carried.isEmpty() ? "it carries natives for no platform"
                    : "it carries natives for " + String.join(", ", carried) + " only";
        }
    }
}
