package norv.tracing.dtrace;

/** What the defined fixture classes are used through: an interface their loader's parent knows. */
public interface Greeting {
    String greet(String who);
}
