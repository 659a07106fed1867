package norv.tracing.dtrace;

import java.util.Objects;

/** Defines classes from bytes through the native library. */
public final class ClassDefiner {
    private ClassDefiner() {}

    /**
     * Defines a class in a loader from {@code length} bytes of {@code bytes}
     * starting at {@code offset}, as {@code ClassLoader.defineClass} would in
     * that loader. The name is a binary name ({@code a.b.C}), or null to take
     * the class file's own.
     *
     * <p>The arguments are checked before the library sees them, with the
     * exceptions {@code ClassLoader.defineClass} throws for the same faults.
     * The bootstrap loader is refused: the library could define there, in any
     * package of {@code java.base}, what no Java code may define. So is the
     * {@code java} package in every loader; the platform loader, which the VM
     * would let define there, must therefore be given the name.
     *
     * @throws NullPointerException when the loader or the array is null
     * @throws ArrayIndexOutOfBoundsException when the offset or the length is
     *         negative, or the slice reaches past the end of the array
     * @throws NoClassDefFoundError when the name is not a binary name (it
     *         holds a {@code /} or starts with {@code [}), or is not the
     *         name of the class in the bytes
     * @throws SecurityException when the name is in the {@code java} package
     * @throws IllegalArgumentException when the loader is the platform loader
     *         and the name is null
     * @throws UnsupportedOperationException when the library is not loaded;
     *         its cause is {@link JVM#loadFailure()}
     * @throws OutOfMemoryError when the host's allocator has no memory for
     *         the copy of the bytes or of the name
     * @throws LinkageError as the VM rejects the class: a
     *         {@code ClassFormatError}, a duplicate definition and the like
     */
    public static Class<?> defineClass(ClassLoader loader, String name, byte[] bytes, int offset, int length) {
        Objects.requireNonNull(loader, "loader (the bootstrap loader cannot be defined into)");
        Objects.requireNonNull(bytes, "bytes");
        // Checked here so that the library never asks the host for a block it
        // would only give back once the copy fails.
        if (offset < 0 || length < 0 || offset > bytes.length - length) {
            throw new ArrayIndexOutOfBoundsException("offset " + offset + " and length " + length
                    + " do not fit an array of " + bytes.length + " bytes");
        }
        if (name != null) {
            if (name.indexOf('/') >= 0 || name.startsWith("[")) {
                throw new NoClassDefFoundError("IllegalName: " + name);
            }
            if (name.startsWith("java.")) {
                throw new SecurityException("Prohibited package name: " + name.substring(0, name.lastIndexOf('.')));
            }
        } else if (loader == ClassLoader.getPlatformClassLoader()) {
            throw new IllegalArgumentException("the platform loader needs the name of the class to define");
        }
        if (!JVM.isLoaded()) {
            throw new UnsupportedOperationException("the vetl library is not loaded: " + JVM.loadFailure(),
                    JVM.loadFailure());
        }
        Class<?> defined = JVM.defineClass0(loader, name, bytes, offset, length);
        if (defined == null) {
            // With the arguments checked, the library gives null without an
            // exception only when the host's allocator gave it no block.
            throw new OutOfMemoryError("the host's allocator has no memory to define "
                    + (name == null ? "a class" : name) + " from " + length + " bytes");
        }
        return defined;
    }
}
