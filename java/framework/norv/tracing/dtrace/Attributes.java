package norv.tracing.dtrace;

import com.norv.tracing.dtrace.ArgsAttributes;
import com.norv.tracing.dtrace.DependencyClass;
import com.norv.tracing.dtrace.FunctionAttributes;
import com.norv.tracing.dtrace.ModuleAttributes;
import com.norv.tracing.dtrace.NameAttributes;
import com.norv.tracing.dtrace.ProviderAttributes;
import com.norv.tracing.dtrace.StabilityLevel;
import java.lang.annotation.Annotation;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;

/** One group of stability and dependency attributes: name, data, dependency. */
public final class Attributes {
    /** The five attribute annotation types, in the order the host receives them. */
    public static final List<Class<? extends Annotation>> GROUPS = Collections.unmodifiableList(Arrays.asList(
            ProviderAttributes.class, ModuleAttributes.class, FunctionAttributes.class, NameAttributes.class,
            ArgsAttributes.class));

    /** What a group is when its annotation is absent. */
    public static final Attributes DEFAULT =
            new Attributes(StabilityLevel.PRIVATE, StabilityLevel.PRIVATE, DependencyClass.UNKNOWN);

    private final StabilityLevel nameStability;
    private final StabilityLevel dataStability;
    private final DependencyClass dependencyClass;

    public Attributes(StabilityLevel nameStability, StabilityLevel dataStability, DependencyClass dependencyClass) {
        this.nameStability = Objects.requireNonNull(nameStability, "nameStability");
        this.dataStability = Objects.requireNonNull(dataStability, "dataStability");
        this.dependencyClass = Objects.requireNonNull(dependencyClass, "dependencyClass");
    }

    /** The attributes an annotation of one of the five {@link #GROUPS} declares. */
    public static Attributes of(Annotation annotation) {
        if (annotation instanceof ProviderAttributes) {
            ProviderAttributes a = (ProviderAttributes) annotation;
            return new Attributes(a.name(), a.data(), a.dependency());
        }
        if (annotation instanceof ModuleAttributes) {
            ModuleAttributes a = (ModuleAttributes) annotation;
            return new Attributes(a.name(), a.data(), a.dependency());
        }
        if (annotation instanceof FunctionAttributes) {
            FunctionAttributes a = (FunctionAttributes) annotation;
            return new Attributes(a.name(), a.data(), a.dependency());
        }
        if (annotation instanceof NameAttributes) {
            NameAttributes a = (NameAttributes) annotation;
            return new Attributes(a.name(), a.data(), a.dependency());
        }
        if (annotation instanceof ArgsAttributes) {
            ArgsAttributes a = (ArgsAttributes) annotation;
            return new Attributes(a.name(), a.data(), a.dependency());
        }
        throw new IllegalArgumentException("not an attribute annotation: " + annotation);
    }

    public StabilityLevel getNameStability() {
        return nameStability;
    }

    public StabilityLevel getDataStability() {
        return dataStability;
    }

    public DependencyClass getDependencyClass() {
        return dependencyClass;
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof Attributes)) {
            return false;
        }
        Attributes that = (Attributes) other;
        return nameStability == that.nameStability && dataStability == that.dataStability
                && dependencyClass == that.dependencyClass;
    }

    @Override
    public int hashCode() {
        return Objects.hash(nameStability, dataStability, dependencyClass);
    }

    @Override
    public String toString() {
        return nameStability + "/" + dataStability + "/" + dependencyClass;
    }
}
