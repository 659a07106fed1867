package vetlbench.named;

import com.norv.tracing.dtrace.ProviderName;

/** The provider, in a package its module exports to no one. */
@ProviderName("vetl-bench-named")
public interface NamedProbes {
    void count(long value);

    void text(String value, long length);
}
