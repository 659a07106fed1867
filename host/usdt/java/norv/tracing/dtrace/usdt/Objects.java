package norv.tracing.dtrace.usdt;

import java.io.PrintStream;
import java.lang.invoke.MethodType;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.HashSet;
import java.util.LinkedHashSet;
import java.util.Locale;
import java.util.Set;
import norv.tracing.dtrace.DTraceProbe;
import norv.tracing.dtrace.DTraceProvider;
import norv.tracing.dtrace.JVM;
import norv.tracing.dtrace.Tracing;

/**
 * Prints, for provider interfaces on the class path, the file of each one's
 * USDT object and how tracers address its probes, so that bpftrace or perf
 * can be started before the program:
 *
 * <pre>
 *   java -cp app.jar:vetl.jar norv.tracing.dtrace.usdt.Objects com.example.ShopProbes
 * </pre>
 *
 * <p>An object is named by its content, so this is the very file that every
 * JVM of the same user maps when it activates that provider, now and later,
 * given the same {@value #DIRECTORY_PROPERTY}, or without it the same
 * environment: the default directory is the first that applies of
 * {@code $CACHE_DIRECTORY/vetl/usdt} (systemd's {@code CacheDirectory=}, its
 * first entry), {@code $XDG_CACHE_HOME/vetl/usdt}, {@code ~/.cache/vetl/usdt}
 * where the home exists, and {@code /var/tmp/vetl-<uid>/usdt}; so run it as
 * the service's user, in the service's environment. The
 * file is written when it is missing. For each interface the output is:
 *
 * <pre>
 *   provider shop com.example.ShopProbes
 *   object $HOME/.cache/vetl/usdt/shop-3f9c0a1d2b4e5f60.so
 *   probe order-start usdt:$HOME/.cache/vetl/usdt/shop-3f9c0a1d2b4e5f60.so:shop:order-start
 *   perf order-start p:sdt_shop/order_start $HOME/.cache/vetl/usdt/shop-3f9c0a1d2b4e5f60.so:0x1004(0x3060) \
 *       arg1=%di:s64
 * </pre>
 *
 * (the {@code perf} line is one line, wrapped here; {@code $HOME} stands for
 * the user's home, which the command prints as an absolute path). A
 * {@code probe} line per probe name gives its bpftrace address. A
 * {@code perf} line per probe site gives the definition to append to the
 * kernel's {@code uprobe_events} (tracefs), which then offers the event
 * {@code sdt_<provider>:<probe>} to {@code perf record -e} and
 * {@code perf stat -e}, with the semaphore's offset so that the probe is
 * raised in every process that maps the file: any name works there, while
 * {@code perf probe} refuses every probe of an object whose names are not
 * all C identifiers. In event names, each character outside
 * {@code [A-Za-z0-9_]} becomes {@code _}, a leading digit gets a {@code _}
 * before it, each part is cut at 63 characters, and a second site of one
 * name gets {@code _2}, {@code _3}, ... String and object arguments are
 * fetched as strings.
 *
 * <p>Interfaces are named by their binary names ({@code com.example.App$Probes}
 * for one nested in {@code App}). Standard output holds nothing but the
 * lines above, and standard error only this command's reasons and the
 * framework's warnings. {@code --help} prints the usage. The exit status is
 * 0 when every interface was printed, 1 when one could not be (its reason on
 * standard error: a class not on the class path, which it names, or a
 * directory that is not safe to use), 2 for no argument or an option it does
 * not know.
 */
public final class Objects {
    /**
     * The system property naming the directory of the objects, which the
     * host reads at each activation (its native side holds the same name).
     */
    public static final String DIRECTORY_PROPERTY = "norv.tracing.dtrace.usdt.dir";

    private static final String NAME = Objects.class.getSimpleName();

    // The framework's logger (System.Logger), which says once how tracing is set up.
    private static final String FRAMEWORK_LOGGER = "norv.tracing.dtrace";

    // Held while the command runs: see quietFramework.
    private static Object quietedLogger;

    // The kernel's bound on a group's or event's name, with its NUL.
    private static final int EVENT_NAME_LENGTH = 63;

    private Objects() {}

    public static void main(String[] args) {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        if (args.length == 1 && (args[0].equals("--help") || args[0].equals("-h"))) {
            out.print(usage());
            return;
        }
        if (args.length == 0 || args[0].startsWith("-")) {
            System.err.print((args.length == 0 ? "" : NAME + ": no option " + args[0] + "\n") + usage());
            System.exit(2);
        }
        quietedLogger = quietFramework();
        String unavailable = bindHost();
        if (unavailable != null) {
            System.err.println(NAME + ": " + unavailable);
            System.exit(1);
        }
        int status = 0;
        ClassLoader loader = Thread.currentThread().getContextClassLoader();
        for (String name : args) {
            try {
                Class<?> type = Class.forName(name, false, loader);
                print(out, name, Tracing.describe(type));
            } catch (ClassNotFoundException missing) {
                System.err.println(NAME + ": " + name + ": " + notFound(name, loader));
                status = 1;
            } catch (LinkageError | RuntimeException failure) {
                System.err.println(NAME + ": " + name + ": " + failure.getMessage());
                status = 1;
            }
        }
        if (status != 0) {
            System.exit(status);
        }
    }

    private static String usage() {
        return "usage: java -cp <application>:vetl.jar " + Objects.class.getName() + " <provider interface>...\n"
                + "Prints, for each provider interface (its binary name, such as com.example.App$Probes for one\n"
                + "nested in App), the file of its USDT object and how bpftrace and perf address its probes, so\n"
                + "that they can be started before the program. Run it as the user the program runs as, with\n"
                + "the same environment (HOME, XDG_CACHE_HOME, CACHE_DIRECTORY) or the same -D"
                + DIRECTORY_PROPERTY + ":\n"
                + "the object directory is chosen from them. Exit status: 0 when every interface was printed,\n"
                + "1 when one could not be, 2 for no interface.\n";
    }

    /**
     * Why a class was not found: the class path searched and, for a nested
     * interface named by its canonical name, the binary name that finds it.
     */
    static String notFound(String name, ClassLoader loader) {
        String searched = "no such class on the class path (" + System.getProperty("java.class.path") + ")";
        for (int dot = name.lastIndexOf('.'); dot > 0; dot = name.lastIndexOf('.', dot - 1)) {
            String binary = name.substring(0, dot) + "$" + name.substring(dot + 1).replace('.', '$');
            try {
                Class.forName(binary, false, loader);
                return searched + "; a nested class is named by its binary name: " + binary;
            } catch (ClassNotFoundException | LinkageError notThisOne) {
                // a shorter outer name next
            }
        }
        return searched;
    }

    /**
     * Raises the framework's logger to WARNING, so that its INFO line on how
     * tracing is set up stays out of this command's output; its warnings are
     * kept. Through reflection, as java.logging may be absent (a jlink image
     * without it): then there is nothing to quiet. Returns the logger, which
     * the caller holds, as a logger no one references may be collected with
     * its level.
     */
    private static Object quietFramework() {
        try {
            Class<?> logger = Class.forName("java.util.logging.Logger");
            Class<?> level = Class.forName("java.util.logging.Level");
            Object framework = logger.getMethod("getLogger", String.class).invoke(null, FRAMEWORK_LOGGER);
            logger.getMethod("setLevel", level).invoke(framework, level.getField("WARNING").get(null));
            return framework;
        } catch (ReflectiveOperationException | RuntimeException | LinkageError absent) {
            return null;
        }
    }

    /** Loads the host as a program would, the jar's own unless one is named; why not, or null. */
    private static String bindHost() {
        if (System.getProperty(JVM.HOST_PROPERTY) == null) {
            System.setProperty(JVM.HOST_PROPERTY, JVM.BUNDLED_USDT_HOST);
        }
        JVM.isLoaded();  // loads the host named by the property first
        if (UsdtFiring.isBound()) {
            return null;
        }
        return "the USDT host is not available: " + UsdtFiring.bindFailure()
                + (JVM.loadFailure() != null ? " (" + JVM.loadFailure() + ")" : "");
    }

    private static void print(PrintStream out, String interfaceName, DTraceProvider provider) {
        DTraceProbe[] probes = provider.getProbes();
        String[] functions = new String[probes.length];
        String[] names = new String[probes.length];
        String[] descriptors = new String[probes.length];
        Method[] methods = new Method[probes.length];
        for (int index = 0; index < probes.length; index++) {
            functions[index] = probes[index].getFunctionName();
            names[index] = probes[index].getProbeName();
            Method method = probes[index].getMethod();
            methods[index] = method;
            descriptors[index] = MethodType.methodType(method.getReturnType(), method.getParameterTypes())
                    .toMethodDescriptorString();
        }
        out.println("provider " + provider.getProviderName() + " " + interfaceName);
        if (probes.length == 0) {
            return;  // no probes, no object
        }
        long[] offsets = new long[2 * probes.length];
        String[] operands = new String[probes.length];
        String path = publish0(provider.getProviderName(), functions, names, descriptors, offsets, operands, methods);
        out.println("object " + path);
        Set<String> probeNames = new LinkedHashSet<>();
        for (String name : names) {
            probeNames.add(name);
        }
        for (String name : probeNames) {
            out.println("probe " + name + " usdt:" + path + ":" + provider.getProviderName() + ":" + name);
        }
        String group = "sdt_" + eventName(provider.getProviderName());
        group = group.substring(0, Math.min(group.length(), EVENT_NAME_LENGTH));
        Set<String> events = new HashSet<>();
        for (int index = 0; index < probes.length; index++) {
            String event = eventName(names[index]);
            for (int suffix = 2; !events.add(event); suffix++) {
                event = eventName(names[index]) + "_" + suffix;
            }
            out.println("perf " + names[index] + " p:" + group + "/" + event + " " + path + ":0x"
                    + Long.toHexString(offsets[2 * index]) + "(0x" + Long.toHexString(offsets[2 * index + 1]) + ")"
                    + fetchArguments(operands[index], probes[index].getMethod().getParameterTypes()));
        }
    }

    /** What the kernel takes as a group or event name: a C identifier, cut to its bound. */
    static String eventName(String name) {
        StringBuilder event = new StringBuilder();
        for (byte unit : name.getBytes(StandardCharsets.UTF_8)) {
            char character = (char) (unit & 0xff);
            boolean plain = character < 0x80 && (Character.isLetterOrDigit(character) || character == '_');
            event.append(plain ? character : '_');
        }
        if (event.length() == 0 || Character.isDigit(event.charAt(0))) {
            event.insert(0, '_');
        }
        return event.substring(0, Math.min(event.length(), EVENT_NAME_LENGTH - 4));
    }

    /**
     * The note's operands ({@code -8@%rdi 8@%rsi}, or memory operands such as
     * {@code 8@16(%rsp)}) as the kernel's fetch arguments, named arg1...
     */
    static String fetchArguments(String operands, Class<?>[] parameters) {
        StringBuilder fetched = new StringBuilder();
        String[] each = operands.isEmpty() ? new String[0] : operands.split(" ");
        for (int index = 0; index < each.length; index++) {
            String operand = each[index];
            int at = operand.indexOf('@');
            String size = operand.substring(0, at);
            String place = kernelPlace(operand.substring(at + 1));
            boolean text = index < parameters.length && !parameters[index].isPrimitive();
            String type = (size.startsWith("-") ? "s" : "u") + Integer.parseInt(size.replace("-", "")) * 8;
            fetched.append(" arg").append(index + 1).append('=')
                    .append(text ? "+0(" + place + "):string" : place + ":" + type);
        }
        return fetched.toString();
    }

    // %rdi -> %di, %r8 -> %r8; 16(%rsp) -> +16(%sp).
    private static String kernelPlace(String operand) {
        int open = operand.indexOf('(');
        if (open < 0) {
            return kernelRegister(operand);
        }
        String offset = operand.substring(0, open);
        String register = operand.substring(open + 1, operand.length() - 1);
        return (offset.startsWith("-") ? offset : "+" + (offset.isEmpty() ? "0" : offset)) + "("
                + kernelRegister(register) + ")";
    }

    private static String kernelRegister(String register) {
        String name = register.substring(1).toLowerCase(Locale.ROOT);
        return "%" + (name.length() == 3 && name.charAt(0) == 'r' && !Character.isDigit(name.charAt(1))
                ? name.substring(1)
                : name);
    }

    /**
     * Writes the provider's object when it is missing and returns its path;
     * fills each site's probe point and semaphore as file offsets and its
     * arguments' operands. The methods give the object's probe section its
     * Java names, as an activation of the provider gives them.
     *
     * @throws IllegalArgumentException for a name a tracer cannot address
     * @throws IllegalStateException when the object directory cannot be
     *         used, with the reason
     */
    static native String publish0(String provider, String[] functions, String[] names, String[] descriptors,
            long[] offsets, String[] operands, Method[] methods);
}
