package norv.tracing.dtrace;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * The checks of the natives' copies written by hand for the start path agree
 * with the regular expressions that state them, over names that are theirs,
 * near misses and other files of the same folders.
 */
@Tag("full")
class HandWrittenChecksTest {
    private static final Pattern KEPT_NAME = Pattern.compile("[A-Za-z0-9._]+-[0-9a-f]{16}\\.so");
    private static final Pattern DIRECTORY = Pattern.compile("vetl-jar-([0-9]+)-[0-9]+");

    @Test
    void keptCopyNames() {
        String[] names = {"libvetl-1eb7d87d96858e62.so", "libvetlusdt-0123456789abcdef.so", "a-0000000000000000.so",
            "lib.v_1-ffffffffffffffff.so", "-1eb7d87d96858e62.so", "libvetl-1eb7d87d96858e6.so",
            "libvetl-1eb7d87d96858e621.so", "libvetl-1EB7D87D96858E62.so", "libvetl-1eb7d87d96858e62.so.checked",
            "libvetl_1eb7d87d96858e62.so", "lib-vetl-1eb7d87d96858e62.so", "lib vetl-1eb7d87d96858e62.so",
            "libvetl-1eb7d87d96858e62.sox", "libvetl-1eb7d87d96858e62xso", ".tmp-123", ".lock", "", "x.so",
            "libvetl-1eb7d87d96858g62.so", "é-1eb7d87d96858e62.so"};
        for (String name : names) {
            assertEquals(KEPT_NAME.matcher(name).matches(), KeptCopies.isKeptName(name), name);
        }
    }

    @Test
    void copyDirectoryNames() {
        String[] names = {"vetl-jar-123-4", "vetl-jar-1-0", "vetl-jar-99999999999999999999-1", "vetl-jar--4",
            "vetl-jar-123-", "vetl-jar-123", "vetl-jar-12a-4", "vetl-jar-123-4x", "vetl-jar-123-4-5", "vetl-jar-",
            "vetl-jars-1-2", "xvetl-jar-1-2", "vetl-jar-١٢-3", ""};
        for (String name : names) {
            Matcher matcher = DIRECTORY.matcher(name);
            assertEquals(matcher.matches() ? matcher.group(1) : null, NativeCopies.pidOfDirectory(name), name);
        }
    }

    @Test
    void whitespaceFields() {
        String[] lines = {"7f0000000000-7f0000001000 r-xp 00000000 08:01 1234    /usr/lib/libc.so.6",
            "7f0000000000-7f0000001000 rw-p 00000000 00:00 0 ", "7f0000000000-7f0000001000 rw-p 00000000 00:00 0",
            "a b c d e /path with  spaces\tand tab", "a\tb\u000Bc\fd\re\nf g", " leading a b c d e",
            "1000\t1000\t1000\t1000", "1000", "", "a  b"};
        for (String line : lines) {
            for (int limit : new int[] {1, 3, 6}) {
                assertArrayEquals(line.split("\\s+", limit), NativeCopies.whitespaceFields(line, limit),
                        line + " (limit " + limit + ")");
            }
        }
    }
}
