package norv.tracing.dtrace;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;

/**
 * A fresh loader for the fixture classes, which the build compiles into a
 * folder off the class path (system property {@value #FOLDER_PROPERTY}). What a
 * defined class needs of its own package it defines through defineClass0 too.
 */
final class FixtureLoader extends ClassLoader {
    static final String FOLDER_PROPERTY = "vetl.test.fixtures";

    FixtureLoader() {
        super("fixtures", FixtureLoader.class.getClassLoader());
    }

    /** The class file of a fixture, by its dotted name. */
    static byte[] bytes(String name) {
        String folder = System.getProperty(FOLDER_PROPERTY);
        if (folder == null) {
            throw new IllegalStateException("system property " + FOLDER_PROPERTY + " is not set");
        }
        Path file = Path.of(folder, name.replace('.', '/') + ".class");
        try {
            return Files.readAllBytes(file);
        } catch (NoSuchFileException missing) {
            throw new IllegalStateException("no fixture " + file, missing);
        } catch (IOException failure) {
            throw new UncheckedIOException(failure);
        }
    }

    @Override
    protected Class<?> findClass(String name) throws ClassNotFoundException {
        if (!name.startsWith("fixture.")) {
            throw new ClassNotFoundException(name);
        }
        byte[] bytes = bytes(name);
        Class<?> defined = JVM.defineClass0(this, name, bytes, 0, bytes.length);
        if (defined == null) {
            throw new ClassNotFoundException(name);
        }
        return defined;
    }
}
