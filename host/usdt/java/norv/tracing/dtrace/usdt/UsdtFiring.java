package norv.tracing.dtrace.usdt;

import java.lang.reflect.Method;
import java.util.List;
import norv.tracing.dtrace.JVM;
import norv.tracing.dtrace.Tracing;
import norv.tracing.dtrace.spi.ArgumentText;
import norv.tracing.dtrace.spi.PrimitiveKind;
import norv.tracing.dtrace.spi.ProbeFiring;
import norv.tracing.dtrace.spi.ProviderSites;

/**
 * Fires the probes of the USDT host, the host module that publishes every
 * activated provider as an object of USDT probes for bpftrace, perf, gdb and
 * SystemTap.
 *
 * <p>The host binds the natives of this class and of the rest of its Java
 * side itself ({@code RegisterNatives}), in whichever class loader asks it
 * whether it can trace ({@link Tracing#isSupported()}, which every
 * activation asks first): so every copy of the framework in a JVM, in any
 * class loader, fires into the one host of the process, however that host
 * was loaded, and no file is looked up by name. Where the process's host is
 * another, or the library is not loaded, nothing binds: firing is
 * unavailable, and probe calls do nothing.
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
 * the probe fires, at most {@value #TEXT_BOUND} bytes with its NUL (a longer
 * text is cut at a character's start; an unpaired surrogate becomes
 * {@code ?}; a tracer's string ends at the first U+0000 of the text), made in
 * a buffer of the firing thread, so that firing a string allocates nothing;
 * <li>any other object: its text, {@link ArgumentText#of}, as a string;
 * <li>null: 0 (a tracer should test for 0 before reading a string).
 * </ul>
 * The framework converts nothing while a probe is disabled.
 */
public final class UsdtFiring implements ProbeFiring {
    /**
     * The most bytes of a text argument that reach a tracer, its NUL
     * included: a longer text is cut at a character's start (tracers read at
     * most this much anyway).
     */
    public static final int TEXT_BOUND = 4096;

    /** For {@link java.util.ServiceLoader}; the natives are static. */
    public UsdtFiring() {}

    /**
     * Whether the natives are bound. The host registers them when it is asked
     * whether it can trace, on a call that initialises this class first
     * (JNI's FindClass does): so nothing here may run natives as this class
     * initialises, and the answer waits in a holder. A yes lasts; a no is
     * asked again, at most once a second, as the host itself tries again
     * after a no: what kept it from tracing (a full file system, a directory
     * being fixed) may pass.
     */
    private static final class Binding {
        private static final long RETRY_NANOS = 1_000_000_000L;

        /** Why the natives are not bound; null once they are, for good. */
        private static volatile Throwable failure = bind();

        /** When the last no was asked for; guarded by the class. */
        private static long lastAsked = System.nanoTime();

        /** Why the natives are not bound, asked again when the last no is a second old, or at once. */
        static Throwable failure(boolean atOnce) {
            if (failure == null) {
                return null;
            }
            synchronized (Binding.class) {
                if (failure != null && (atOnce || System.nanoTime() - lastAsked >= RETRY_NANOS)) {
                    failure = bind();
                    lastAsked = System.nanoTime();
                }
                return failure;
            }
        }

        private static Throwable bind() {
            try {
                if (!Tracing.isSupported()) {
                    return new IllegalStateException(JVM.isLoaded() ? "the process's host cannot trace"
                            : "the library is not loaded: " + JVM.loadFailure());
                }
                // Proves the natives are bound; the answer itself is not needed.
                objects0();
                return null;
            } catch (UnsatisfiedLinkError unbound) {
                return new IllegalStateException("the process's host is not this USDT host, so it bound none of "
                        + "its natives here", unbound);
            } catch (LinkageError | RuntimeException failure) {
                return failure;
            }
        }
    }

    /** Whether the host's natives are bound in this process. */
    public static boolean isBound() {
        return Binding.failure(false) == null;
    }

    /** Why the host's natives could not be bound, or null when they were. */
    public static Throwable bindFailure() {
        return Binding.failure(false);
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

    /** Asked once, as the framework looks for its firing: a no is asked again at once. */
    @Override
    public boolean isAvailable() {
        return Binding.failure(true) == null;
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
        long[] values = new long[argumentCount(probe.getParameterCount(), arguments)];
        String[] texts = convert(kindsOf(probe), arguments, values);
        return fire0(probe, values, texts);
    }

    /** The kind of each parameter of a probe method, null for a reference. */
    static PrimitiveKind[] kindsOf(Method probe) {
        Class<?>[] types = probe.getParameterTypes();
        PrimitiveKind[] kinds = new PrimitiveKind[types.length];
        for (int index = 0; index < types.length; index++) {
            kinds[index] = PrimitiveKind.of(types[index]);
        }
        return kinds;
    }

    static int argumentCount(int parameters, Object[] arguments) {
        return Math.min(Math.min(parameters, arguments.length), Tracing.MAX_ARGUMENTS);
    }

    /**
     * Boxed arguments of these kinds as the natives take them: each number's
     * word into {@code values}, whose length is the count; each reference's
     * text in the array returned, which is null where none has one. A null
     * argument stays the word 0.
     */
    static String[] convert(PrimitiveKind[] kinds, Object[] arguments, long[] values) {
        String[] texts = null;
        for (int index = 0; index < values.length; index++) {
            Object argument = arguments[index];
            if (argument == null) {
                continue;
            }
            PrimitiveKind kind = kinds[index];
            if (kind != null) {
                values[index] = kind.word(argument);
            } else {
                if (texts == null) {
                    texts = new String[values.length];
                }
                texts[index] = ArgumentText.of(argument);
            }
        }
        return texts;
    }

    /**
     * Fires with the arguments one by one: without allocating for numbers
     * and strings (a null reference is the word 0); another object is its
     * text first, as {@link #fire(Method, Object[])} converts it.
     */
    @Override
    public boolean fire(Method probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
            Object r2, Object r3, Object r4, Object r5) {
        if (!isBound() || probe == null) {
            return false;
        }
        String t0 = ArgumentText.of(r0);
        String t1 = ArgumentText.of(r1);
        String t2 = ArgumentText.of(r2);
        String t3 = ArgumentText.of(r3);
        String t4 = ArgumentText.of(r4);
        String t5 = ArgumentText.of(r5);
        return fireSix0(probe, numberOrLength(v0, t0), numberOrLength(v1, t1), numberOrLength(v2, t2),
                numberOrLength(v3, t3), numberOrLength(v4, t4), numberOrLength(v5, t5), t0, t1, t2, t3, t4, t5);
    }

    /**
     * What the natives that take the arguments one by one take for a
     * number: the text's length where there is a text, which would otherwise
     * cost the native a call into the VM; the number where there is none.
     */
    static long numberOrLength(long value, String text) {
        return text != null ? text.length() : value;
    }

    /** The paths of the objects generated for one live activation, by provider. */
    @Override
    public List<String> objects(long handle) {
        return isBound() ? List.of(objectsOf0(handle)) : List.of();
    }

    /** The provider's sites in its generated object, their flags its semaphores. */
    @Override
    public ProviderSites sites(long handle, int provider, Method[] probes) {
        if (!isBound()) {
            return null;
        }
        return SemaphoreViews.sites(handle, provider, probes);
    }

    /**
     * Calls the stub of every live site of the probe whose semaphore is
     * non-zero, with argument i the address of the text of {@code texts[i]}
     * when that is not null, else {@code values[i]}.
     */
    static native boolean fire0(Method probe, long[] values, String[] texts);

    /**
     * The same with the arguments one by one: argument i is the address of
     * {@code ri}'s text when {@code ri} is not null ({@code vi} its length,
     * {@link #numberOrLength}), else {@code vi}.
     */
    static native boolean fireSix0(Method probe, long v0, long v1, long v2, long v3, long v4, long v5, String r0,
            String r1, String r2, String r3, String r4, String r5);

    /** The paths of the loaded generated objects, in activation order. */
    static native String[] objects0();

    /** The paths of the objects of one live activation; empty for another handle. */
    static native String[] objectsOf0(long handle);
}
