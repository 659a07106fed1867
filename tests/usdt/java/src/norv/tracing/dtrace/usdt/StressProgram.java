package norv.tracing.dtrace.usdt;

import com.norv.tracing.dtrace.ProviderName;
import java.io.PrintStream;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicIntegerArray;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.LongAdder;
import java.util.concurrent.locks.LockSupport;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;

/**
 * Many threads fire one probe while a tracer attaches and detaches, cycle
 * after cycle, and activations of the same provider come and go beside it.
 * Each firing carries the phase it was fired in. A cycle's steady phase runs
 * between the control files {@code steady-<cycle>} and {@code end-<cycle>}
 * that the script creates while its tracer is attached; once every thread
 * has left the phase the program prints how many firings it made, for the
 * script to compare with the tracer's count of that phase. The churned
 * activations share the fixed one's object, so a call fires its stub once.
 */
final class StressProgram {
    static final int THREADS = 32;
    private static final long WAIT_NANOS = 600_000_000_000L;
    // The phase every firing is tagged with; odd while a tracer is steadily attached.
    private static volatile int phase;
    private static volatile boolean stop;

    @ProviderName("vetlstress")
    public interface Stress {
        void tick(long phase, long thread);
    }

    private StressProgram() {}

    static void run(PrintStream out, Path control, int cycles) throws Exception {
        Stress stress = Tracing.newProvider(Stress.class);
        Method tick = Stress.class.getMethod("tick", long.class, long.class);
        Activation fixed = Tracing.activate("stress-fixed", stress);
        String path = UsdtFiring.loadedObjects().get(0);
        out.println("stress ready " + ProcessHandle.current().pid() + " " + path);

        ConcurrentHashMap<Integer, LongAdder> fired = new ConcurrentHashMap<>();
        AtomicIntegerArray seen = new AtomicIntegerArray(THREADS);
        List<Thread> threads = new ArrayList<>();
        for (int index = 0; index < THREADS; index++) {
            int id = index;
            Thread thread = new Thread(() -> {
                long calls = 0;
                while (!stop) {
                    int now = phase;
                    stress.tick(now, id);
                    fired.computeIfAbsent(now, key -> new LongAdder()).increment();
                    seen.set(id, now);
                    // Leave processors to the tracer and the other suites.
                    if (++calls % 64 == 0) {
                        LockSupport.parkNanos(20_000);
                    }
                }
            }, "firing-" + id);
            thread.start();
            threads.add(thread);
        }
        AtomicLong churned = new AtomicLong();
        Thread churn = new Thread(() -> {
            while (!stop) {
                Tracing.activate("stress-churn", Tracing.newProvider(Stress.class)).close();
                churned.incrementAndGet();
            }
        }, "churn");
        churn.start();

        for (int cycle = 1; cycle <= cycles; cycle++) {
            require(TracedProgram.await(() -> fixed.isEnabled(tick), WAIT_NANOS), "no tracer attached", out);
            out.println("attached " + cycle);
            require(awaitFile(control.resolve("steady-" + cycle)), "no steady phase", out);
            int steady = 2 * cycle - 1;
            phase = steady;
            require(awaitFile(control.resolve("end-" + cycle)), "the steady phase did not end", out);
            phase = steady + 1;
            require(TracedProgram.await(() -> allPast(seen, steady), WAIT_NANOS), "a thread is stuck", out);
            out.println("steady " + cycle + " phase " + steady + " fired " + fired.get(steady).sum());
            require(TracedProgram.await(() -> !fixed.isEnabled(tick), WAIT_NANOS), "the tracer did not detach", out);
            out.println("detached " + cycle);
        }
        stop = true;
        for (Thread thread : threads) {
            thread.join();
        }
        churn.join();
        fixed.close();
        out.println("churned " + churned.get() + " activations");
        require(UsdtFiring.loadedObjects().isEmpty(), "objects are left loaded", out);
        // The host keeps a disposed object mapped until the views of its
        // semaphores that Java holds are collected; the file stays.
        require(TracedProgram.await(() -> {
            System.gc();
            return !TracedProgram.isMapped(path);
        }, WAIT_NANOS), path + " is left mapped", out);
        out.println("stress done");
    }

    private static boolean allPast(AtomicIntegerArray seen, int phase) {
        for (int index = 0; index < seen.length(); index++) {
            if (seen.get(index) <= phase) {
                return false;
            }
        }
        return true;
    }

    private static boolean awaitFile(Path file) throws InterruptedException {
        return TracedProgram.await(() -> Files.exists(file), WAIT_NANOS);
    }

    private static void require(boolean condition, String failure, PrintStream out) {
        if (!condition) {
            out.println("FAILED: " + failure);
            System.exit(1);
        }
    }
}
