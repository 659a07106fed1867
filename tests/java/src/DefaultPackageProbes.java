/** A provider interface in the default package. */
public interface DefaultPackageProbes {
    void unnamed(int count, String text);
}
