package norv.tracing.dtrace.reliability;

/** Prefixes of the site tags under which the library allocates from the host. */
final class SiteTags {
    private SiteTags() {}

    /** The one-time host lookup, the only unit that allocates the host record. */
    static final String LOOKUP = "JDK src/linux/native/norv/tracing/dtrace/jvm_symbols_md.cpp:";

    /** Everything else: activation's arrays and defineClass0's buffers. */
    static final String LIBRARY = "JDK src/share/native/norv/tracing/dtrace/JVM.cpp:";
}
