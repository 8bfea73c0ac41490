// Outside text escaped for a terminal, strict numbers, and file names told from URLs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <initializer_list>
#include <string>

#include "base/cli_text.h"

namespace {

// Every control byte, DEL and the backslash become \xNN in lowercase hex, so escaped output cannot
// be mistaken for a real escape. Valid multibyte letters pass through unchanged.
TEST(CliText, EscapesEveryControlCharacter) {
    struct Row {
        std::string in, out;
    };
    for (const Row& r : {
             Row{"plain text", "plain text"},
             Row{"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
             Row{"tab\tnew\nline\r", "tab\\x09new\\x0aline\\x0d"},
             Row{"del\x7f", "del\\x7f"},
             Row{"back\\slash", "back\\x5cslash"},
             Row{"caf\xc3\xa9", "caf\xc3\xa9"},         // UTF-8 letters stay
             Row{"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},  // U+009B, a C1 CSI in UTF-8
             Row{"raw\x9b", "raw\\x9b"},
             Row{"price \xe2\x82\xac, \xe5\x85\xa8\xe6\x99\xaf", "price \xe2\x82\xac, \xe5\x85\xa8\xe6\x99\xaf"},  // a continuation byte is no C1
             Row{"cut \xe2\x82", "cut \xe2\\x82"},  // a cut letter's stray byte is escaped
             Row{std::string("nul\0in", 6), "nul\\x00in"},
         }) {
        // Printing r.out shows the expected escaping when a row fails.
        EXPECT_EQ(cliText_escape(r.in), r.out) << r.out;
    }
    // A null pointer escapes to an empty string.
    EXPECT_EQ(cliText_escape(static_cast<const char*>(nullptr)), "");
    // A control byte at the very end of a C string is escaped too.
    EXPECT_EQ(cliText_escape("a\x1b"), "a\\x1b");
}

// Numbers are parsed within [-1e9, 1e9]. Spaces around a number and a leading sign are accepted.
// NaN, infinity, hex, trailing text, a doubled sign, a comma and out-of-range values such as 1e18
// are refused.
TEST(CliText, ParsesNumbersStrictly) {
    struct Row {
        const char* text;
        bool ok;
        double value;
    };
    for (const Row& r : {Row{"1.5", true, 1.5}, Row{" 2 ", true, 2}, Row{"+3", true, 3}, Row{"1e3", true, 1000},
                         Row{"-0.5", true, -0.5}, Row{"nan", false, 0}, Row{"inf", false, 0}, Row{"abc", false, 0},
                         Row{"", false, 0}, Row{"1.5x", false, 0}, Row{"1e18", false, 0}, Row{"0x10", false, 0},
                         Row{"+-1", false, 0}, Row{"1,5", false, 0}}) {
        // v starts at -42 so that a refused parse can be shown to leave the output untouched.
        double v = -42;
        EXPECT_EQ(cliText_parseDouble(r.text, -1e9, 1e9, &v), r.ok) << r.text;
        EXPECT_EQ(v, r.ok ? r.value : -42) << r.text;
    }
    int i = -1;
    EXPECT_TRUE(cliText_parseInt("12", 0, 100, &i));
    EXPECT_EQ(i, 12);
    // This list covers non-digits, a fraction, values outside [0, 100], an overflowing number, two
    // numbers, an empty string and null.
    const std::initializer_list<const char*> bad = {"abc", "1.5", "101", "-1", "", "9999999999999999999", "12 34",
                                                    nullptr};
    for (const char* b : bad) EXPECT_FALSE(cliText_parseInt(b, 0, 100, &i)) << (b ? b : "(null)");
    // i still holds 12, so no failed parse wrote to it.
    EXPECT_EQ(i, 12);
    long long big = 0;
    // The long long form accepts values beyond the int range.
    EXPECT_TRUE(cliText_parseInt("9000000000", 0LL, LLONG_MAX, &big));
    EXPECT_EQ(big, 9000000000LL);
}

TEST(CliText, FileNamesAreNamesAndUrlsAreUrls) {
    char cwd[PATH_MAX];
    // A relative name is expected to become an absolute "file:" URL under the working directory.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    struct Row {
        const char* arg;
        bool url;
        std::string ffmpeg, local;
    };
    for (const Row& r : {
             // Without a scheme followed by "//", names with percent signs, colons or an "http"
             // prefix stay file names and keep every character.
             Row{"pct%d.jpg", false, "file:" + here + "/pct%d.jpg", "pct%d.jpg"},
             Row{"a:b.mp4", false, "file:" + here + "/a:b.mp4", "a:b.mp4"},
             Row{"2024-01-01T12:30:00.mp4", false, "file:" + here + "/2024-01-01T12:30:00.mp4",
                 "2024-01-01T12:30:00.mp4"},
             Row{"http_pano.jpg", false, "file:" + here + "/http_pano.jpg", "http_pano.jpg"},
             Row{"/abs/x.mp4", false, "file:/abs/x.mp4", "/abs/x.mp4"},
             Row{"-dash.mp4", false, "file:" + here + "/-dash.mp4", "-dash.mp4"},
             Row{"file:/abs/y.mp4", true, "file:/abs/y.mp4", "/abs/y.mp4"},
             Row{"file:///abs/z.mp4", true, "file:/abs/z.mp4", "/abs/z.mp4"},
             Row{"file://localhost/abs/w.mp4", true, "file:/abs/w.mp4", "/abs/w.mp4"},
             Row{"file:rel.mp4", true, "file:" + here + "/rel.mp4", "rel.mp4"},
             Row{"rtmp://127.0.0.1/live/s", true, "rtmp://127.0.0.1/live/s", ""},
             Row{"HTTP://host/p.jpg", true, "HTTP://host/p.jpg", ""},
             Row{"udp://@:1234", true, "udp://@:1234", ""},
             // FFmpeg's protocols without "//" are not reached from a name.
             Row{"concat:src.mp4|src.mp4", false, "file:" + here + "/concat:src.mp4|src.mp4", "concat:src.mp4|src.mp4"},
             Row{"subfile:x.mp4", false, "file:" + here + "/subfile:x.mp4", "subfile:x.mp4"},
             // A URI is decoded; FFmpeg's own "file:" form is taken as written.
             Row{"file:///abs/a%20b%25%zz%00.mp4", true, "file:/abs/a b%%zz%00.mp4", "/abs/a b%%zz%00.mp4"},
             Row{"file:/abs/a%20b.mp4", true, "file:/abs/a%20b.mp4", "/abs/a%20b.mp4"},
             // The engine's prefixes wrap a name read by the same rule.
             Row{"async:a:b.mp4", true, "async:file:" + here + "/a:b.mp4", ""},
             Row{"async:http://h/x.mp4", true, "async:http://h/x.mp4", ""},
             Row{"hvio:cache:/abs/c.mp4", true, "hvio:cache:file:/abs/c.mp4", ""},
             Row{"hvio:cache:ffio:http://h/x", true, "hvio:cache:ffio:http://h/x", ""},
             Row{"async:hvio:cache:file:///abs/%41.mp4", true, "async:hvio:cache:file:/abs/A.mp4", ""},
             Row{"hvhttphook:https://h/x", true, "hvhttphook:https://h/x", ""},
             Row{"hvsegment:3", true, "hvsegment:3", ""},
             Row{"hvlongurl:", true, "hvlongurl:", ""},
             Row{"./async:x.mp4", false, "file:" + here + "/./async:x.mp4", "./async:x.mp4"},
             Row{"Async:x.mp4", false, "file:" + here + "/Async:x.mp4", "Async:x.mp4"},
         }) {
        // Each argument is checked three ways: whether it counts as a URL, the form passed to
        // FFmpeg, and the local path, which is empty for remote or engine-wrapped names.
        EXPECT_EQ(cliText_isUrl(r.arg), r.url) << r.arg;
        EXPECT_EQ(cliText_ffmpegUrl(r.arg), r.ffmpeg) << r.arg;
        EXPECT_EQ(cliText_localPath(r.arg), r.local) << r.arg;
    }
    EXPECT_FALSE(cliText_isUrl(nullptr));
    EXPECT_EQ(cliText_ffmpegUrl(nullptr), "");
    // cliText_name classifies engine prefixes, remote URLs and "file:" names into distinct kinds.
    EXPECT_EQ(cliText_name("hvio:cache:x").kind, CLI_NAME_ENGINE);
    EXPECT_EQ(cliText_name("rtsp://h/x").kind, CLI_NAME_URL);
    EXPECT_EQ(cliText_name("file:x").kind, CLI_NAME_LOCAL);
    // An absolute name with a colon still gets a plain "file:" prefix.
    EXPECT_EQ(cliText_fileUrl("/abs/concat:a|b"), "file:/abs/concat:a|b");
}

}  // namespace
