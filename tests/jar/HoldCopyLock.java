import java.nio.channels.FileChannel;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * Holds the lock of a copy folder as a live JVM of the jar does (the lock
 * the jar's loader takes on its folder's lock file), until killed; prints
 * "held" once it holds it.
 *   java -cp <the suite's programs> HoldCopyLock <lock file>
 */
public final class HoldCopyLock {
    private HoldCopyLock() {}

    // The lock is held by being open: its body never names it.
    @SuppressWarnings("try")
    public static void main(String[] args) throws Exception {
        try (FileChannel channel = FileChannel.open(Path.of(args[0]), StandardOpenOption.WRITE);
                java.nio.channels.FileLock lock = channel.lock()) {
            System.out.println("held");
            Thread.sleep(600_000);
        }
    }
}
