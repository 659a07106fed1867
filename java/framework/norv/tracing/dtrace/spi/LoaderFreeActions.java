package norv.tracing.dtrace.spi;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandleProxies;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.lang.ref.WeakReference;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.CompletionException;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ForkJoinPool;
import java.util.concurrent.ForkJoinWorkerThread;

/**
 * Actions and listeners handed to something that outlives this copy of the
 * framework (a cleaner's thread, JDK Flight Recorder) without keeping the
 * copy's class loader: an application server's application that activates
 * at start and never closes keeps its activations in its own statics, so a
 * strong reference from outside to any class of the copy would keep the
 * loader, and with it the activations, for ever.
 *
 * <p>What is handed out is made of JDK classes alone (method handles, a
 * proxy of a JDK interface, a weak reference) and reaches the copy's own
 * object weakly; the copy keeps that object strongly while it lives. Once
 * the copy's loader is unreachable, the object is gone, and what was handed
 * out does nothing, or the JDK-only action given for that case.
 */
public final class LoaderFreeActions {
    // The cleaner actions registered and not yet run: what keeps them while
    // the copy lives, since the cleaner reaches them weakly.
    private static final Set<Runnable> KEPT = ConcurrentHashMap.newKeySet();
    private static final MethodHandle GET;
    private static final MethodHandle RUN;
    private static final MethodHandle NON_NULL;
    private static final MethodHandle UNREFLECT;
    private static final MethodHandle BIND;
    private static final MethodHandle INVOKE;
    private static final MethodHandle COUNT_DOWN;

    static {
        try {
            MethodHandles.Lookup lookup = MethodHandles.publicLookup();
            GET = lookup.findVirtual(Reference.class, "get", MethodType.methodType(Object.class));
            RUN = lookup.findVirtual(Runnable.class, "run", MethodType.methodType(void.class));
            NON_NULL = lookup.findStatic(Objects.class, "nonNull", MethodType.methodType(boolean.class,
                    Object.class));
            // Method.invoke would be bound to this copy's class, its caller:
            // the handle of the method is the public lookup's.
            UNREFLECT = lookup.findVirtual(MethodHandles.Lookup.class, "unreflect",
                    MethodType.methodType(MethodHandle.class, Method.class)).bindTo(lookup);
            BIND = lookup.findVirtual(MethodHandle.class, "bindTo", MethodType.methodType(MethodHandle.class,
                    Object.class));
            INVOKE = lookup.findVirtual(MethodHandle.class, "invokeWithArguments",
                    MethodType.methodType(Object.class, Object[].class));
            COUNT_DOWN = lookup.findVirtual(CountDownLatch.class, "countDown", MethodType.methodType(void.class));
        } catch (ReflectiveOperationException impossible) {
            throw new ExceptionInInitializerError(impossible);
        }
    }

    private LoaderFreeActions() {}

    /** The cleaner's thread starts with the first registration. */
    private static final class Shared {
        static final Cleaner CLEANER = Cleaner.create();
    }

    /** A cleaner of this copy, whose thread ends once the copy is unreachable and its actions have run. */
    public static Cleaner cleaner() {
        return Shared.CLEANER;
    }

    /**
     * Registers an action to run once the object is phantom reachable or the
     * cleanable is cleaned, as {@link Cleaner#register} does, without the
     * cleaner keeping this copy: where the copy is unreachable by then, the
     * action is gone with it and {@code whenCopyGone} runs instead (null for
     * nothing; it must hold JDK objects alone).
     */
    public static Cleaner.Cleanable register(Cleaner cleaner, Object object, Runnable action,
            Runnable whenCopyGone) {
        Runnable[] kept = new Runnable[1];
        kept[0] = () -> {
            // Run once: cleaning and the cleaner both call the cleanable once.
            if (KEPT.remove(kept[0])) {
                action.run();
            }
        };
        KEPT.add(kept[0]);
        return cleaner.register(object, weakly(kept[0], whenCopyGone));
    }

    /** A Runnable of JDK classes that runs the target while it is reachable, else the other (null: nothing). */
    public static Runnable weakly(Runnable target, Runnable otherwise) {
        MethodHandle reached = MethodHandles.filterReturnValue(GET.bindTo(new WeakReference<>(target)),
                MethodHandles.explicitCastArguments(MethodHandles.identity(Object.class),
                        MethodType.methodType(Runnable.class, Object.class)));
        MethodHandle gone = otherwise != null
                ? MethodHandles.dropArguments(RUN.bindTo(otherwise), 0, Runnable.class)
                : MethodHandles.empty(MethodType.methodType(void.class, Runnable.class));
        MethodHandle guarded = MethodHandles.guardWithTest(
                NON_NULL.asType(MethodType.methodType(boolean.class, Runnable.class)), RUN, gone);
        return asRunnable(MethodHandles.filterReturnValue(reached, guarded));
    }

    /** A Runnable of JDK classes that calls the handle (of no arguments; its result is dropped). */
    public static Runnable calling(MethodHandle handle) {
        return asRunnable(handle.asType(MethodType.methodType(void.class)));
    }

    /**
     * A listener of a JDK interface that passes each call of the
     * interface's methods to the target while the target is reachable, and
     * does nothing once it is not (Object's methods go to the target too).
     */
    public static <T> T weakListener(Class<T> type, T target) {
        WeakReference<T> reference = new WeakReference<>(target);
        // handler(proxy, method, arguments): the public lookup's handle of
        // the method, bound to reference.get(), invoked with the arguments;
        // skipped when the target is gone.
        MethodHandle bound = MethodHandles.collectArguments(MethodHandles.filterArguments(BIND, 0, UNREFLECT), 1,
                GET.bindTo(reference));
        MethodHandle call = MethodHandles.dropArguments(MethodHandles.filterArguments(INVOKE, 0, bound), 0,
                Object.class);
        MethodHandle reachable = MethodHandles.dropArguments(MethodHandles.filterReturnValue(
                GET.bindTo(reference), NON_NULL), 0, Object.class, Method.class, Object[].class);
        MethodHandle nothing = MethodHandles.dropArguments(MethodHandles.constant(Object.class, null), 0,
                Object.class, Method.class, Object[].class);
        MethodHandle handler = MethodHandles.guardWithTest(reachable, call, nothing);
        InvocationHandler invocations = asInterface(InvocationHandler.class, handler);
        ClassLoader loader = type.getClassLoader() != null ? type.getClassLoader()
                : ClassLoader.getPlatformClassLoader();
        return type.cast(Proxy.newProxyInstance(loader, new Class<?>[] {type}, invocations));
    }

    /**
     * Calls the handle (of no arguments) where no frame of this copy is on
     * the stack, and waits for it: some JDK registrations (JFR's listeners
     * and periodic hooks, on JDKs with a security manager) keep the access
     * control context of their caller, whose protection domains hold the
     * class loaders of every frame. A thread of the common pool starts with
     * an access control context of the JDK's own.
     */
    public static void callOutsideCopy(MethodHandle handle) {
        // From a thread of the common pool, a task sent to that pool may run
        // on the sending thread, under the frames of this copy that called
        // (JFR calls a listener back on the thread that adds it).
        ForkJoinPool common = ForkJoinPool.commonPool();
        boolean inCommon = Thread.currentThread() instanceof ForkJoinWorkerThread
                && ((ForkJoinWorkerThread) Thread.currentThread()).getPool() == common;
        // Waited for on a latch, never joined: a thread that joins a task it
        // sent runs it itself when no worker has taken it yet, as on one or
        // two processors (a common pool of one thread) it nearly always is.
        CountDownLatch done = new CountDownLatch(1);
        Throwable[] failure = new Throwable[1];
        MethodHandle kept = MethodHandles.insertArguments(MethodHandles.arrayElementSetter(Throwable[].class), 0,
                failure, 0);
        MethodHandle task = MethodHandles.tryFinally(
                MethodHandles.catchException(handle.asType(MethodType.methodType(void.class)), Throwable.class,
                        kept),
                MethodHandles.dropArguments(COUNT_DOWN.bindTo(done), 0, Throwable.class));
        (inCommon ? Nested.POOL : common).execute(calling(task));
        boolean interrupted = false;
        while (true) {
            try {
                done.await();
                break;
            } catch (InterruptedException again) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
        if (failure[0] != null) {
            throw new CompletionException(failure[0]);
        }
    }

    /** The pool for calls made from the common pool's own threads. */
    private static final class Nested {
        static final ForkJoinPool POOL = new ForkJoinPool(1);
    }

    private static Runnable asRunnable(MethodHandle handle) {
        return asInterface(Runnable.class, handle);
    }

    /**
     * The handle as an instance of a single-method JDK interface, of JDK
     * classes alone. MethodHandleProxies defines its class, on some JDKs, in
     * the context class loader, which may be the application's: the platform
     * loader is the context meanwhile.
     */
    public static <T> T asInterface(Class<T> type, MethodHandle handle) {
        Thread thread = Thread.currentThread();
        ClassLoader context = thread.getContextClassLoader();
        thread.setContextClassLoader(ClassLoader.getPlatformClassLoader());
        try {
            return MethodHandleProxies.asInterfaceInstance(type, handle);
        } finally {
            thread.setContextClassLoader(context);
        }
    }
}
