package norv.tracing.dtrace.jfr.tests;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.Consumer;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Backend;
import norv.tracing.dtrace.Tracing;

/**
 * Fires probes of every argument kind in a JVM whose recording the command
 * line started, and writes what the recording must hold: each event that
 * must be recorded, and each event type of the program's providers, as
 * {@link RecordingCheck} prints them from the recording. Run as
 *
 * <pre>
 *   RecordedProgram &lt;events file&gt; &lt;types file&gt; &lt;backends, as HOST,JFR&gt;
 * </pre>
 *
 * with a recording that asks for the providers shop, odd-names.v2 and
 * unnamed, turns shop.muted off by its own setting, and picked.chosen on by
 * name. The recording is written when the JVM exits.
 */
public final class RecordedProgram {
    static final String MODULE = "recorded-program";

    /** One call of a probe, and the event it must leave, or null for none. */
    private static final class Call {
        final Consumer<Providers> fire;
        final String recorded;

        Call(Consumer<Providers> fire, String recorded) {
            this.fire = fire;
            this.recorded = recorded;
        }
    }

    private static final class Providers {
        final RecordedProbes.Shop shop = Tracing.newProvider(RecordedProbes.Shop.class);
        final RecordedProbes.Quiet quiet = Tracing.newProvider(RecordedProbes.Quiet.class);
        final RecordedProbes.Picked picked = Tracing.newProvider(RecordedProbes.Picked.class);
        final RecordedProbes.OddNames odd = Tracing.newProvider(RecordedProbes.OddNames.class);
        final UnnamedProbes unnamed = Tracing.newProvider(UnnamedProbes.class);
    }

    private static Object throwing() {
        return new Object() {
            @Override
            public String toString() {
                throw new IllegalStateException("no text");
            }
        };
    }

    private static Object recursive() {
        return new Object() {
            @Override
            public String toString() {
                return "more " + this;
            }
        };
    }

    private static final List<Call> CALLS = List.of(
            new Call(p -> p.shop.orderStart(42, "Zo\u00eb"),
                    "shop.order_start orderId=long:42 customer=string:\"Zo\\u00eb\""),
            new Call(p -> p.shop.orderStart(Long.MIN_VALUE, null),
                    "shop.order_start orderId=long:-9223372036854775808 customer=null"),
            new Call(p -> p.shop.orderStart(0, ""), "shop.order_start orderId=long:0 customer=string:\"\""),
            new Call(p -> p.shop.orderStart(7, "\ud834\udd1e tab\tend"),
                    "shop.order_start orderId=long:7 customer=string:\"\\ud834\\udd1e tab\\u0009end\""),
            new Call(p -> p.shop.numbers(true, '\u00e9', Byte.MIN_VALUE, Short.MIN_VALUE, Integer.MIN_VALUE,
                    Long.MAX_VALUE),
                    "shop.numbers flag=boolean:true unit=char:\"\\u00e9\" octet=byte:-128 half=short:-32768"
                            + " whole=int:-2147483648 large=long:9223372036854775807"),
            new Call(p -> p.shop.numbers(false, '\uffff', (byte) -1, (short) -1, -1, -1),
                    "shop.numbers flag=boolean:false unit=char:\"\\uffff\" octet=byte:-1 half=short:-1 whole=int:-1"
                            + " large=long:-1"),
            new Call(p -> p.shop.decimals(-1.5f, 2.25e300), "shop.decimals single=float:-1.5 twice=double:2.25E300"),
            new Call(p -> p.shop.decimals(Float.NaN, -0.0), "shop.decimals single=float:NaN twice=double:-0.0"),
            new Call(p -> p.shop.decimals(Float.MIN_VALUE, Double.NEGATIVE_INFINITY),
                    "shop.decimals single=float:1.4E-45 twice=double:-Infinity"),
            new Call(p -> p.shop.objects(List.of(1, 2), List.of("a", "b"), 7),
                    "shop.objects thing=string:\"[1, 2]\" names=string:\"[a, b]\" boxed=string:\"7\""),
            new Call(p -> p.shop.objects(null, null, null), "shop.objects thing=null names=null boxed=null"),
            new Call(p -> p.shop.objects(throwing(), List.of(), Integer.MIN_VALUE),
                    "shop.objects thing=string:\"<toString threw java.lang.IllegalStateException>\""
                            + " names=string:\"[]\" boxed=string:\"-2147483648\""),
            new Call(p -> p.shop.objects(recursive(), null, 0),
                    "shop.objects thing=string:\"<toString threw java.lang.StackOverflowError>\" names=null"
                            + " boxed=string:\"0\""),
            new Call(p -> p.shop.many(1, -2, 3, -4, 5, -6, 7, "seventh"),
                    "shop.many a=int:1 b=int:-2 c=int:3 d=int:-4 e=int:5 f=int:-6 g=int:7 text=string:\"seventh\""),
            new Call(p -> p.shop.timing(1_500, "soon"), "shop.timing duration_=long:1500 startTime_=string:\"soon\""),
            new Call(p -> p.shop.created(1), "shop.new_ id=long:1"),
            new Call(p -> p.shop.sameOnTheLeft(-1), "shop.left.same side=long:-1"),
            new Call(p -> p.shop.sameOnTheRight(1), "shop.right.same side=long:1"),
            new Call(p -> p.shop.muted(99), null),
            new Call(p -> p.quiet.never(3), null),
            new Call(p -> p.picked.chosen(11), "picked.chosen value=long:11"),
            new Call(p -> p.picked.passed(12), null),
            new Call(p -> p.odd.first("first"), "odd_names_v2._1st_probe text=string:\"first\""),
            new Call(p -> p.unnamed.plain(3, "three"), "unnamed.plain arg0=long:3 arg1=string:\"three\""));

    // What the recording's metadata must say of each event type of the
    // providers, as RecordingCheck prints it.
    private static final String SHOP_ATTRIBUTES = "attributes=provider=EVOLVING/EVOLVING/COMMON,"
            + "module=PRIVATE/PRIVATE/UNKNOWN,function=PRIVATE/PRIVATE/UNKNOWN,name=PRIVATE/PRIVATE/UNKNOWN,"
            + "args=STABLE/UNSTABLE/ISA";
    private static final String DEFAULT_ATTRIBUTES = "attributes=provider=PRIVATE/PRIVATE/UNKNOWN,"
            + "module=PRIVATE/PRIVATE/UNKNOWN,function=PRIVATE/PRIVATE/UNKNOWN,name=PRIVATE/PRIVATE/UNKNOWN,"
            + "args=PRIVATE/PRIVATE/UNKNOWN";
    private static final String SHOP = "norv.tracing.dtrace.jfr.tests.RecordedProbes$Shop.";
    private static final List<String> TYPES = List.of(
            type("shop.order_start", "order-start", "shop", "checkout", SHOP + "orderStart(long, java.lang.String)",
                    SHOP_ATTRIBUTES, "orderId:long:The long argument 0",
                    "customer:java.lang.String:The java.lang.String argument 1"),
            type("shop.numbers", "numbers", "shop", "", SHOP + "numbers(boolean, char, byte, short, int, long)",
                    SHOP_ATTRIBUTES, "flag:boolean:The boolean argument 0", "unit:char:The char argument 1",
                    "octet:byte:The byte argument 2", "half:short:The short argument 3", "whole:int:The int argument 4",
                    "large:long:The long argument 5"),
            type("shop.decimals", "decimals", "shop", "", SHOP + "decimals(float, double)", SHOP_ATTRIBUTES,
                    "single:float:The float argument 0", "twice:double:The double argument 1"),
            type("shop.objects", "objects", "shop", "",
                    SHOP + "objects(java.lang.Object, java.util.List, java.lang.Integer)", SHOP_ATTRIBUTES,
                    "thing:java.lang.String:String.valueOf of the java.lang.Object argument 0",
                    "names:java.lang.String:String.valueOf of the java.util.List argument 1",
                    "boxed:java.lang.String:String.valueOf of the java.lang.Integer argument 2"),
            type("shop.many", "many", "shop", "",
                    SHOP + "many(int, int, int, int, int, int, int, java.lang.String)", SHOP_ATTRIBUTES,
                    "a:int:The int argument 0", "b:int:The int argument 1", "c:int:The int argument 2",
                    "d:int:The int argument 3", "e:int:The int argument 4", "f:int:The int argument 5",
                    "g:int:The int argument 6", "text:java.lang.String:The java.lang.String argument 7"),
            type("shop.timing", "timing", "shop", "", SHOP + "timing(long, java.lang.String)", SHOP_ATTRIBUTES,
                    "duration_:long:The long argument 0",
                    "startTime_:java.lang.String:The java.lang.String argument 1"),
            type("shop.new_", "new", "shop", "", SHOP + "created(long)", SHOP_ATTRIBUTES,
                    "id:long:The long argument 0"),
            type("shop.muted", "muted", "shop", "", SHOP + "muted(long)", SHOP_ATTRIBUTES,
                    "value:long:The long argument 0"),
            type("shop.left.same", "same", "shop", "left", SHOP + "sameOnTheLeft(long)", SHOP_ATTRIBUTES,
                    "side:long:The long argument 0"),
            type("shop.right.same", "same", "shop", "right", SHOP + "sameOnTheRight(long)", SHOP_ATTRIBUTES,
                    "side:long:The long argument 0"),
            type("quiet.never", "never", "quiet", "", "norv.tracing.dtrace.jfr.tests.RecordedProbes$Quiet.never(long)",
                    DEFAULT_ATTRIBUTES, "value:long:The long argument 0"),
            type("picked.chosen", "chosen", "picked", "",
                    "norv.tracing.dtrace.jfr.tests.RecordedProbes$Picked.chosen(long)", DEFAULT_ATTRIBUTES,
                    "value:long:The long argument 0"),
            type("picked.passed", "passed", "picked", "",
                    "norv.tracing.dtrace.jfr.tests.RecordedProbes$Picked.passed(long)", DEFAULT_ATTRIBUTES,
                    "value:long:The long argument 0"),
            type("odd_names_v2._1st_probe", "1st-probe", "odd-names.v2", "",
                    "norv.tracing.dtrace.jfr.tests.RecordedProbes$OddNames.first(java.lang.String)", DEFAULT_ATTRIBUTES,
                    "text:java.lang.String:The java.lang.String argument 0"),
            type("unnamed.plain", "plain", "unnamed", "",
                    "norv.tracing.dtrace.jfr.tests.UnnamedProbes.plain(long, java.lang.String)", DEFAULT_ATTRIBUTES,
                    "arg0:long:The long argument 0", "arg1:java.lang.String:The java.lang.String argument 1"));

    private RecordedProgram() {}

    private static String type(String name, String label, String provider, String function, String method,
            String attributes, String... fields) {
        return name + " label=" + Rendering.quoted(label) + " categories=[" + provider + ", " + MODULE + "]"
                + " description=" + Rendering.quoted("Probe " + provider + ":" + MODULE + ":" + function + ":" + label
                        + ", fired by " + method)
                + " " + attributes + " fields=" + String.join(",", fields);
    }

    public static void main(String[] arguments) throws Exception {
        Providers providers = new Providers();
        String backends;
        try (Activation activation = Tracing.activate(MODULE, providers.shop, providers.quiet, providers.picked,
                providers.odd, providers.unnamed)) {
            backends = activation.backends().toString();
            List<String> recorded = new ArrayList<>();
            for (Call call : CALLS) {
                call.fire.accept(providers);
                if (call.recorded != null) {
                    recorded.add(call.recorded);
                }
            }
            Files.write(Paths.get(arguments[0]), recorded, StandardCharsets.UTF_8);
            Files.write(Paths.get(arguments[1]), TYPES, StandardCharsets.UTF_8);
        }
        String expected = Arrays.toString(Arrays.stream(arguments[2].split(",")).map(Backend::valueOf).toArray());
        if (!backends.equals(expected)) {
            System.out.println("CHECK FAILED: the activation's backends were " + backends + ", not " + expected);
            System.exit(1);
        }
        System.out.println("fired " + CALLS.size() + " probe calls, backends " + backends + "; providers "
                + providers.shop);
    }
}
