package norv.tracing.dtrace.usdt;

import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import norv.tracing.dtrace.spi.ProbeFiring;
import norv.tracing.dtrace.spi.SemaphoreView;

/**
 * Fires the probes of the USDT host, the host module that publishes every
 * activated provider as an object of USDT probes for bpftrace, perf, gdb and
 * SystemTap.
 *
 * <p>The host's natives are bound when this class initialises, from the file
 * named by the system property {@value #HOST_PROPERTY} when it names a file,
 * else from the {@value #HOST_FILE_NAME} that the process has already mapped
 * (preloaded with {@code LD_PRELOAD}, or loaded by the framework from the
 * jar). Where neither binds, firing is unavailable and probe calls do
 * nothing.
 *
 * <p>Arguments, by the probe method's parameter types, each a 64-bit value
 * for the tracer:
 * <ul>
 * <li>{@code byte}, {@code short}, {@code int}, {@code long}: sign-extended;
 * <li>{@code boolean}: 1 or 0; {@code char}: its UTF-16 unit, zero-extended;
 * <li>{@code float}, {@code double}: their raw IEEE 754 bits
 * ({@link Float#floatToRawIntBits}, zero-extended; {@link
 * Double#doubleToRawLongBits}), since the tracers read registers as integers;
 * <li>{@code String}: the address of a NUL-terminated UTF-8 copy, valid while
 * the probe fires (an unpaired surrogate becomes {@code ?}; a tracer's string
 * ends at the first U+0000 of the text);
 * <li>any other object: its {@link String#valueOf(Object)} text, as a string;
 * <li>null: 0 (a tracer should test for 0 before reading a string).
 * </ul>
 * The framework converts nothing while a probe is disabled.
 */
public final class UsdtFiring implements ProbeFiring {
    /** The system property naming the host's file. */
    public static final String HOST_PROPERTY = "norv.tracing.dtrace.host";

    /** The file name of the USDT host module. */
    public static final String HOST_FILE_NAME = "libvetlusdt.so";

    /** The most arguments a probe site takes: the integer argument registers. */
    public static final int MAX_ARGUMENTS = 6;

    private static final Throwable BIND_FAILURE = bind();

    /** For {@link java.util.ServiceLoader}; the natives are static. */
    public UsdtFiring() {}

    private static Throwable bind() {
        try {
            System.load(hostFile());
            // Proves the natives are bound; the answer itself is not needed.
            objects0();
            return null;
        } catch (LinkageError | RuntimeException | IOException failure) {
            return failure;
        }
    }

    private static String hostFile() throws IOException {
        String named = System.getProperty(HOST_PROPERTY);
        if (named != null && Files.isRegularFile(Paths.get(named))) {
            return named;
        }
        // The mapped file's path is the last field of a line of the maps.
        try (Stream<String> lines = Files.lines(Paths.get("/proc/self/maps"))) {
            return lines.map(line -> line.split("\\s+", 6))
                    .filter(fields -> fields.length == 6 && fields[5].endsWith("/" + HOST_FILE_NAME))
                    .map(fields -> fields[5])
                    .findFirst()
                    .orElseThrow(() -> new IllegalStateException("no " + HOST_FILE_NAME + " is mapped and "
                            + HOST_PROPERTY + " names no file"));
        }
    }

    /** Whether the host's natives are bound in this process. */
    public static boolean isBound() {
        return BIND_FAILURE == null;
    }

    /** Why the host's natives could not be bound, or null when they were. */
    public static Throwable bindFailure() {
        return BIND_FAILURE;
    }

    /**
     * The paths of the objects the host has loaded for the live activations,
     * one per provider that has probes, in activation order (activations of
     * one provider share its object, which then appears once for each); a
     * memory file's is {@code /proc/<pid>/fd/<n>}. Empty when the host is not
     * bound.
     */
    public static List<String> loadedObjects() {
        return isBound() ? List.of(objects0()) : List.of();
    }

    @Override
    public boolean isAvailable() {
        return isBound();
    }

    /**
     * Converts the arguments and fires every site of the probe whose
     * semaphore a tracer has raised.
     *
     * @return whether a site was reached
     */
    @Override
    public boolean fire(Method probe, Object[] arguments) {
        if (!isBound() || probe == null) {
            return false;
        }
        Class<?>[] types = probe.getParameterTypes();
        int count = Math.min(types.length, arguments.length);
        long[] values = new long[count];
        byte[][] texts = null;
        for (int index = 0; index < count; index++) {
            Object argument = arguments[index];
            if (argument == null) {
                continue;
            }
            Class<?> type = types[index];
            if (type.isPrimitive()) {
                values[index] = widened(type, argument);
            } else {
                if (texts == null) {
                    texts = new byte[count][];
                }
                texts[index] = nulTerminatedUtf8(String.valueOf(argument));
            }
        }
        return fire0(probe, values, texts);
    }

    /**
     * Fires with the arguments one by one: without allocating when none is a
     * reference (a null reference is the word 0), else as
     * {@link #fire(Method, Object[])} converts them.
     */
    @Override
    public boolean fire(Method probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5) {
        if (!isBound() || probe == null) {
            return false;
        }
        if (r0 == null && r1 == null && r2 == null && r3 == null && r4 == null && r5 == null) {
            return UsdtFastPath.fire0(probe, v0, v1, v2, v3, v4, v5);
        }
        Object[] references = {r0, r1, r2, r3, r4, r5};
        byte[][] texts = new byte[references.length][];
        for (int index = 0; index < references.length; index++) {
            if (references[index] != null) {
                texts[index] = nulTerminatedUtf8(String.valueOf(references[index]));
            }
        }
        return fire0(probe, new long[] {v0, v1, v2, v3, v4, v5}, texts);
    }

    /** A view of the provider's semaphores in its generated object. */
    @Override
    public SemaphoreView semaphores(long handle, int provider, int probes) {
        return isBound() ? UsdtFastPath.view(handle, provider, probes) : null;
    }

    // The boxed argument of a primitive parameter, as its 64-bit register.
    private static long widened(Class<?> type, Object argument) {
        if (type == boolean.class) {
            return (Boolean) argument ? 1 : 0;
        }
        if (type == char.class) {
            return (Character) argument;
        }
        if (type == float.class) {
            return Integer.toUnsignedLong(Float.floatToRawIntBits((Float) argument));
        }
        if (type == double.class) {
            return Double.doubleToRawLongBits((Double) argument);
        }
        return ((Number) argument).longValue();
    }

    // Real UTF-8, not the JVM's modified UTF-8: tracers print the bytes as
    // they are.
    private static byte[] nulTerminatedUtf8(String text) {
        byte[] encoded = text.getBytes(StandardCharsets.UTF_8);
        return Arrays.copyOf(encoded, encoded.length + 1);
    }

    /**
     * Calls the stub of every live site of the probe whose semaphore is
     * non-zero, with argument i the address of {@code texts[i]} when that is
     * not null, else {@code values[i]}.
     */
    static native boolean fire0(Method probe, long[] values, byte[][] texts);

    /** The paths of the loaded generated objects, in activation order. */
    static native String[] objects0();
}
