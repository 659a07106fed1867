package norv.tracing.dtrace;

import java.lang.invoke.MethodHandle;
import java.util.List;
import norv.tracing.dtrace.jfr.ProviderEvents;

/**
 * The recorder of an activated provider in JDK Flight Recorder: its probes
 * as JFR event types ({@code norv.tracing.dtrace.jfr}).
 */
final class JfrRecorder extends ProbeRecorder {
    private final ProviderEvents events;

    private JfrRecorder(ProviderEvents events) {
        this.events = events;
    }

    /**
     * The recorders of an activation's providers, or all null where JFR cannot
     * hold every one of them: JFR holds all of an activation's providers or
     * none, as the host does. An exception of a provider's reaches the caller,
     * with nothing registered.
     */
    static ProbeRecorder[] registerAll(String moduleName, DTraceProvider[] providers) {
        ProbeRecorder[] recorders = new ProbeRecorder[providers.length];
        boolean complete = true;
        try {
            for (int index = 0; index < providers.length && complete; index++) {
                ProviderEvents events = ProviderEvents.register(moduleName, providers[index],
                        EventClassWriter.INSTANCE);
                recorders[index] = events != null ? new JfrRecorder(events) : null;
                complete = events != null;
            }
        } catch (RuntimeException | Error unread) {
            closeAll(recorders);
            throw unread;
        }
        if (!complete) {
            closeAll(recorders);
            return new ProbeRecorder[providers.length];
        }
        return recorders;
    }

    private static void closeAll(ProbeRecorder[] recorders) {
        for (ProbeRecorder recorder : recorders) {
            if (recorder != null) {
                recorder.close();
            }
        }
    }

    @Override
    byte[] flags() {
        return events.enabled();
    }

    @Override
    List<MethodHandle> firings() {
        return events.firings();
    }

    @Override
    void fire(int probe, Object[] arguments) {
        events.fire(probe, arguments);
    }

    @Override
    void close() {
        events.close();
    }
}
