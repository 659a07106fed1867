package norv.tracing.dtrace.host;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** A copy of what the reference host holds for one activation. */
public final class Registration {
    /** One provider as registered. */
    public static final class Provider {
        public final String name;
        /** name, data and dependency encodings of the five attribute groups in order. */
        public final int[] attributes;
        public final List<Probe> probes;

        Provider(String name, int[] attributes, List<Probe> probes) {
            this.name = name;
            this.attributes = attributes;
            this.probes = probes;
        }
    }

    /** One probe as registered. */
    public static final class Probe {
        public final String function;
        public final String name;
        public final long methodId;

        Probe(String function, String name, long methodId) {
            this.function = function;
            this.name = name;
            this.methodId = methodId;
        }
    }

    public final String module;
    public final List<Provider> providers;

    Registration(Object[] parts) {
        module = (String) parts[0];
        String[] providerNames = (String[]) parts[1];
        int[] probeCounts = (int[]) parts[2];
        int[] attributes = (int[]) parts[3];
        String[] functions = (String[]) parts[4];
        String[] probeNames = (String[]) parts[5];
        long[] methodIds = (long[]) parts[6];
        List<Provider> all = new ArrayList<>();
        int probe = 0;
        for (int provider = 0; provider < providerNames.length; provider++) {
            List<Probe> probes = new ArrayList<>();
            for (int index = 0; index < probeCounts[provider]; index++, probe++) {
                probes.add(new Probe(functions[probe], probeNames[probe], methodIds[probe]));
            }
            int[] triples = new int[15];
            System.arraycopy(attributes, 15 * provider, triples, 0, 15);
            all.add(new Provider(providerNames[provider], triples, Collections.unmodifiableList(probes)));
        }
        providers = Collections.unmodifiableList(all);
    }
}
