package norv.tracing.dtrace.usdt;

import java.lang.ref.Reference;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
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
     * Whether the natives are bound, found once. The host registers them
     * when it is asked whether it can trace, on a call that initialises this
     * class first (JNI's FindClass does): so nothing here may run natives
     * as this class initialises, and the answer waits in a holder.
     */
    private static final class Binding {
        static final Throwable FAILURE = bind();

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
        return Binding.FAILURE == null;
    }

    /** Why the host's natives could not be bound, or null when they were. */
    public static Throwable bindFailure() {
        return Binding.FAILURE;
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
        long[] values = new long[argumentCount(probe.getParameterCount(), arguments)];
        String[] texts = convert(kindsOf(probe), arguments, values);
        return fire0(probe, values, texts);
    }

    /** The kind of each parameter of a probe method, null for a reference. */
    private static PrimitiveKind[] kindsOf(Method probe) {
        Class<?>[] types = probe.getParameterTypes();
        PrimitiveKind[] kinds = new PrimitiveKind[types.length];
        for (int index = 0; index < types.length; index++) {
            kinds[index] = PrimitiveKind.of(types[index]);
        }
        return kinds;
    }

    private static int argumentCount(int parameters, Object[] arguments) {
        return Math.min(Math.min(parameters, arguments.length), Tracing.MAX_ARGUMENTS);
    }

    /**
     * Boxed arguments of these kinds as the natives take them: each number's
     * word into {@code values}, whose length is the count; each reference's
     * text in the array returned, which is null where none has one. A null
     * argument stays the word 0.
     */
    private static String[] convert(PrimitiveKind[] kinds, Object[] arguments, long[] values) {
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
        return UsdtFastPath.fire0(probe, v0, v1, v2, v3, v4, v5, ArgumentText.of(r0), ArgumentText.of(r1),
                ArgumentText.of(r2), ArgumentText.of(r3), ArgumentText.of(r4), ArgumentText.of(r5));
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
        int[] offsets = new int[probes.length];
        UsdtFastPath.Opened opened = UsdtFastPath.flags(handle, provider, offsets);
        return opened != null ? new Sites(opened, offsets, probes) : null;
    }

    /**
     * One provider's sites: its semaphores, and firing by the site's index
     * through the token that opened them, kept valid by the flags' buffer,
     * which the sites hold on every call.
     */
    private static final class Sites extends ProviderSites {
        private final ByteBuffer flags;
        private final long token;
        private final PrimitiveKind[][] kinds;  // of each probe's parameters

        Sites(UsdtFastPath.Opened opened, int[] offsets, Method[] probes) {
            super(opened.flags, offsets);
            this.flags = opened.flags;
            this.token = opened.token;
            kinds = new PrimitiveKind[probes.length][];
            for (int probe = 0; probe < probes.length; probe++) {
                kinds[probe] = kindsOf(probes[probe]);
            }
        }

        @Override
        public void fire(int probe, long v0, long v1, long v2, long v3, long v4, long v5, Object r0, Object r1,
                Object r2, Object r3, Object r4, Object r5) {
            UsdtFastPath.fireSite0(token, probe, v0, v1, v2, v3, v4, v5, ArgumentText.of(r0), ArgumentText.of(r1),
                    ArgumentText.of(r2), ArgumentText.of(r3), ArgumentText.of(r4), ArgumentText.of(r5));
            Reference.reachabilityFence(flags);
        }

        @Override
        public void fire(int probe, Object[] arguments) {
            long[] values = new long[argumentCount(kinds[probe].length, arguments)];
            String[] texts = convert(kinds[probe], arguments, values);
            UsdtFastPath.fireSiteArray0(token, probe, values, texts);
            Reference.reachabilityFence(flags);
        }
    }

    /**
     * Calls the stub of every live site of the probe whose semaphore is
     * non-zero, with argument i the address of the text of {@code texts[i]}
     * when that is not null, else {@code values[i]}.
     */
    static native boolean fire0(Method probe, long[] values, String[] texts);

    /** The paths of the loaded generated objects, in activation order. */
    static native String[] objects0();

    /** The paths of the objects of one live activation; empty for another handle. */
    static native String[] objectsOf0(long handle);
}
