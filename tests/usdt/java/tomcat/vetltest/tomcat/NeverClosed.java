package vetltest.tomcat;

import com.norv.tracing.dtrace.ProviderName;
import jakarta.servlet.ServletContextEvent;
import jakarta.servlet.ServletContextListener;
import jakarta.servlet.annotation.WebListener;
import norv.tracing.dtrace.Activation;
import norv.tracing.dtrace.Tracing;

/**
 * A web application as most are: it activates its provider when deployed
 * and never closes it, keeping both in statics, so that only the loader's
 * collection can take them.
 */
@WebListener
public final class NeverClosed implements ServletContextListener {
    /** The provider the application fires. */
    @ProviderName("vetltomcat")
    public interface Deployed {
        void started(String context);
    }

    private static Deployed probes;
    private static Activation activation;

    @Override
    public void contextInitialized(ServletContextEvent event) {
        probes = Tracing.newProvider(Deployed.class);
        activation = Tracing.activate("vetl-tomcat", probes);
        probes.started(event.getServletContext().getContextPath());
        event.getServletContext().log("vetl activation " + activation);
    }
}
