package norv.tracing.dtrace;

import com.norv.tracing.dtrace.FunctionName;
import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;
import java.lang.annotation.Annotation;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The description of a provider interface by the rules {@link Tracing}
 * documents: which methods are probes, their names, and the annotations an
 * interface inherits.
 */
final class ProviderDescriptions {
    // Plain classes rather than lambdas: a description is on the first
    // activation's path, where a first lambda costs the JVM milliseconds.
    private static final Comparator<DTraceProbe> BY_NAME_THEN_FUNCTION = new Comparator<DTraceProbe>() {
        @Override
        public int compare(DTraceProbe left, DTraceProbe right) {
            int byName = left.getProbeName().compareTo(right.getProbeName());
            return byName != 0 ? byName : left.getFunctionName().compareTo(right.getFunctionName());
        }
    };

    private ProviderDescriptions() {}

    /** The interface's description; the caller has checked it is not null. */
    static DTraceProvider describe(Class<?> providerInterface) {
        if (!providerInterface.isInterface() || providerInterface.isAnnotation()) {
            throw new IllegalArgumentException("not a provider interface: " + providerInterface.getName());
        }
        List<Class<?>> lineage = lineage(providerInterface);
        // getMethods keeps an inherited method only where nothing more specific
        // overrides it, so what is left with one signature is override-equivalent.
        Map<List<Object>, List<Method>> bySignature = new LinkedHashMap<>();
        for (Method method : providerInterface.getMethods()) {
            if (method.isBridge() || method.isSynthetic() || Modifier.isStatic(method.getModifiers())
                    || isObjectMethod(method)) {
                continue;
            }
            if (method.isDefault()) {
                throw new IllegalArgumentException("a provider declares probes only, not default methods: " + method);
            }
            if (method.getReturnType() != void.class) {
                throw new IllegalArgumentException("probe method does not return void: " + method);
            }
            List<Object> signature = signature(method);
            List<Method> alike = bySignature.get(signature);
            if (alike == null) {
                alike = new ArrayList<>();
                bySignature.put(signature, alike);
            }
            alike.add(method);
        }

        List<DTraceProbe> probes = new ArrayList<>();
        Set<List<String>> descriptions = new HashSet<>();
        for (List<Method> equivalent : bySignature.values()) {
            sortByLineage(equivalent, lineage);
            DTraceProbe probe = probeOf(equivalent.get(0));
            for (Method other : equivalent.subList(1, equivalent.size())) {
                DTraceProbe alike = probeOf(other);
                if (!alike.getProbeName().equals(probe.getProbeName())
                        || !alike.getFunctionName().equals(probe.getFunctionName())) {
                    throw new IllegalArgumentException(providerInterface.getName() + " inherits " + probe.getMethod()
                            + " as " + probe + " and " + other + " as " + alike + "; redeclare it in "
                            + providerInterface.getSimpleName() + " to name its probe");
                }
            }
            // The host tells probes apart by function and name alone.
            if (!descriptions.add(List.of(probe.getFunctionName(), probe.getProbeName()))) {
                throw new IllegalArgumentException("two probes named " + probe + " in "
                        + providerInterface.getName() + "; give one a @ProbeName");
            }
            probes.add(probe);
        }
        probes.sort(BY_NAME_THEN_FUNCTION);

        ProviderName providerName = inherited(providerInterface, ProviderName.class);
        Map<Class<? extends Annotation>, Attributes> groups = new HashMap<>();
        for (Class<? extends Annotation> group : Attributes.GROUPS) {
            Annotation declared = inherited(providerInterface, group);
            if (declared != null) {
                groups.put(group, Attributes.of(declared));
            }
        }
        String name = providerName == null ? providerInterface.getSimpleName()
                : nonEmpty(providerName.value(), providerInterface);
        return new DTraceProvider(name, probes.toArray(new DTraceProbe[0]), groups);
    }

    /** Sorts the methods, stably, by where their declaring interface comes in the lineage. */
    private static void sortByLineage(List<Method> methods, List<Class<?>> lineage) {
        for (int sorted = 1; sorted < methods.size(); sorted++) {
            Method next = methods.get(sorted);
            int rank = lineage.indexOf(next.getDeclaringClass());
            int at = sorted;
            while (at > 0 && lineage.indexOf(methods.get(at - 1).getDeclaringClass()) > rank) {
                methods.set(at, methods.get(at - 1));
                at--;
            }
            methods.set(at, next);
        }
    }

    private static DTraceProbe probeOf(Method method) {
        ProbeName probeName = method.getAnnotation(ProbeName.class);
        FunctionName functionName = method.getAnnotation(FunctionName.class);
        return new DTraceProbe(method, functionName == null ? "" : functionName.value(),
                probeName == null ? method.getName() : nonEmpty(probeName.value(), method));
    }

    /** A method's name and parameter types: what override-equivalence compares. */
    private static List<Object> signature(Method method) {
        List<Object> signature = new ArrayList<>();
        signature.add(method.getName());
        signature.addAll(Arrays.asList(method.getParameterTypes()));
        return signature;
    }

    private static boolean isObjectMethod(Method method) {
        try {
            Object.class.getMethod(method.getName(), method.getParameterTypes());
            return true;
        } catch (NoSuchMethodException notObjects) {
            return false;
        }
    }

    /** The interface and all its super-interfaces, depth first in declaration order, each once. */
    private static List<Class<?>> lineage(Class<?> type) {
        List<Class<?>> lineage = new ArrayList<>();
        addLineage(type, lineage);
        return lineage;
    }

    private static void addLineage(Class<?> type, List<Class<?>> lineage) {
        if (lineage.contains(type)) {
            return;
        }
        lineage.add(type);
        for (Class<?> parent : type.getInterfaces()) {
            addLineage(parent, lineage);
        }
    }

    /**
     * The annotation on the interface, else the one its super-interfaces give,
     * each resolved the same way; a super-interface's value yields to that of
     * one of its own sub-interfaces. Null when none has it.
     */
    private static <A extends Annotation> A inherited(Class<?> type, Class<A> annotationType) {
        A own = type.getAnnotation(annotationType);
        if (own != null) {
            return own;
        }
        Map<Class<?>, A> fromParents = new LinkedHashMap<>();
        for (Class<?> parent : type.getInterfaces()) {
            A fromParent = inherited(parent, annotationType);
            if (fromParent != null) {
                fromParents.put(parent, fromParent);
            }
        }
        List<Class<?>> overridden = new ArrayList<>();
        for (Class<?> parent : fromParents.keySet()) {
            for (Class<?> other : fromParents.keySet()) {
                if (other != parent && parent.isAssignableFrom(other)) {
                    overridden.add(parent);
                    break;
                }
            }
        }
        fromParents.keySet().removeAll(overridden);
        A found = null;
        Class<?> foundOn = null;
        for (Map.Entry<Class<?>, A> candidate : fromParents.entrySet()) {
            if (found == null) {
                found = candidate.getValue();
                foundOn = candidate.getKey();
            } else if (!found.equals(candidate.getValue())) {
                throw new IllegalArgumentException(type.getName() + " inherits different @"
                        + annotationType.getSimpleName() + " from " + foundOn.getName() + " (" + found + ") and "
                        + candidate.getKey().getName() + " (" + candidate.getValue() + "); declare it on "
                        + type.getSimpleName());
            }
        }
        return found;
    }

    private static String nonEmpty(String name, Object where) {
        if (name.isEmpty()) {
            throw new IllegalArgumentException("empty name on " + where);
        }
        return name;
    }
}
