package norv.tracing.dtrace.jfr.tests;

import com.norv.tracing.dtrace.ProviderName;

/** Compiled without parameter names: its fields are arg0, arg1 ... */
@ProviderName("unnamed")
interface UnnamedProbes {
    void plain(long count, String label);
}
