package norv.tracing.dtrace;

/** Defines classes from bytes through the native library. */
public final class ClassDefiner {
    private ClassDefiner() {}

    /**
     * Defines a class in a loader from {@code length} bytes of {@code bytes}
     * starting at {@code offset}. The name is dotted ({@code a.b.C}) and may
     * be null to take the class file's own; the loader may be null for the
     * bootstrap loader.
     *
     * <p>Returns null when the library is not loaded, the array is null, the
     * length is negative or memory runs out. A slice outside the array or a
     * class the VM rejects throws the VM's exception
     * ({@code ArrayIndexOutOfBoundsException}, {@code ClassFormatError},
     * {@code LinkageError} and the like).
     */
    public static Class<?> defineClass(ClassLoader loader, String name, byte[] bytes, int offset, int length) {
        if (!JVM.isLoaded()) {
            return null;
        }
        return JVM.defineClass0(loader, name, bytes, offset, length);
    }
}
