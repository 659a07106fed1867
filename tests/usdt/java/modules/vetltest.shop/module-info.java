/** An application module that traces with the framework; it exports nothing. */
module vetltest.shop {
    requires norv.tracing.dtrace;
}
