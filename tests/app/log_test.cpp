// The shell's logger: line format, labels, threshold, the 511-byte cut, '%' in messages,
// concurrent writers, the scope stack, and the time stamp in a locale with long date formats.
#include "log.h"

#include <gtest/gtest.h>

#include <QString>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

Log::Type g_initialThreshold;
bool g_initialDebugWritten;

std::string tempDir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/halvion-log-test.XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

std::string logPath() { return tempDir() + "/log_test.txt"; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        if (c < 0x80) n = 0;
        else if ((c & 0xE0) == 0xC0) n = 1;
        else if ((c & 0xF0) == 0xE0) n = 2;
        else if ((c & 0xF8) == 0xF0) n = 3;
        else return false;
        if (n > 0 && i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

const std::regex kLine(R"(^\[([^\]]+)\] (FATAL|ERROR|WARN |INFO |DEBUG) - (.*)$)");

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_initialThreshold = Log::Threshold();
        g_initialDebugWritten = Log::Debug("before initialise");
        ASSERT_TRUE(Log::Initialise(logPath()));
    }
    void TearDown() override {
        Log::Finalise();
        std::error_code ignored;
        std::filesystem::remove_all(tempDir(), ignored);
    }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// Each test sees only the lines written since it started.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log::SetThreshold(Log::DEBUG);
        offset_ = readFile(logPath()).size();
    }
    std::vector<std::string> newLines() const { return splitLines(readFile(logPath()).substr(offset_)); }
    std::string newText() const { return readFile(logPath()).substr(offset_); }

    size_t offset_ = 0;
};

TEST_F(LogTest, StartsAtInfoAndInitialisesOnce) {
    EXPECT_EQ(g_initialThreshold, Log::INFO);
    EXPECT_FALSE(g_initialDebugWritten);
    EXPECT_FALSE(Log::Initialise(logPath()));
    const std::string all = readFile(logPath());
    EXPECT_NE(all.find("] INFO  - LOG INITIALISED\n"), std::string::npos);
}

TEST_F(LogTest, LineFormatAndLabels) {
    struct Case {
        bool (*logString)(const std::string&);
        Log::Type type;
        const char* label;
    } cases[] = {
        {&Log::Fatal, Log::FATAL, "FATAL"}, {&Log::Error, Log::ERROR, "ERROR"},
        {&Log::Warn, Log::WARN, "WARN "},   {&Log::Info, Log::INFO, "INFO "},
        {&Log::Debug, Log::DEBUG, "DEBUG"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Log::TypeToString(c.type), c.label);
        EXPECT_TRUE(c.logString(std::string("message ") + c.label));
    }
    EXPECT_STREQ(Log::TypeToString(static_cast<Log::Type>(5)), "UNKWN");
    EXPECT_STREQ(Log::TypeToString(static_cast<Log::Type>(-1)), "UNKWN");

    const auto lines = newLines();
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
        EXPECT_EQ(m[2].str(), cases[i].label);
        EXPECT_EQ(m[3].str(), std::string("message ") + cases[i].label);
        EXPECT_FALSE(m[1].str().empty());
    }
}

TEST_F(LogTest, ThresholdFiltersBySeverity) {
    Log::SetThreshold(Log::WARN);
    EXPECT_FALSE(Log::Debug("hidden debug"));
    EXPECT_FALSE(Log::Info("hidden info %d", 1));
    EXPECT_TRUE(Log::Warn("shown warn"));
    EXPECT_TRUE(Log::Fatal("shown fatal, process goes on"));
    Log::SetThreshold(Log::DEBUG);
    EXPECT_TRUE(Log::Debug("shown debug"));
    const std::string text = newText();
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(splitLines(text).size(), 3u);
}

TEST_F(LogTest, PercentInMessagesIsWrittenVerbatim) {
    const std::string path = "/media/100%s done/%n%d%%x.mp4";
    Log::Info(path);
    Log::Info(QString::fromStdString(path));
    Log::Info("opening %s", path.c_str());
    const auto lines = newLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex("INFO  - /media/100%s done/%n%d%%x\\.mp4$")));
    EXPECT_TRUE(std::regex_search(lines[1], std::regex("INFO  - /media/100%s done/%n%d%%x\\.mp4$")));
    EXPECT_TRUE(std::regex_search(lines[2], std::regex("INFO  - opening /media/100%s done/%n%d%%x\\.mp4$")));
}

TEST_F(LogTest, LongMessagesAreCutTo511Bytes) {
    const std::string ascii(700, 'a');
    Log::Info("%s", ascii.c_str());  // message cut at 511, then the whole line at 511
    Log::Info(ascii);
    // Three-byte characters: the cut must not leave half a character behind.
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "\xE4\xB8\xAD";
    Log::Info("%s", wide.c_str());
    Log::Info(QString::fromUtf8(wide.c_str()));
    Log::Info(std::string(300, 'b'));  // short lines are not touched

    const auto lines = newLines();
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(lines[i].size(), Log::kBufferSize - 1) << i;
        EXPECT_GE(lines[i].size(), Log::kBufferSize - 3) << i;
        EXPECT_TRUE(validUtf8(lines[i])) << i;
    }
    EXPECT_EQ(lines[0].size(), Log::kBufferSize - 1);
    EXPECT_EQ(lines[1].size(), Log::kBufferSize - 1);
    EXPECT_NE(lines[4].find(std::string(300, 'b')), std::string::npos);
}

TEST(LogUtf8Prefix, Table) {
    struct Case {
        const char* text;
        size_t length;
        size_t expected;
    } cases[] = {
        {"abc", 3, 3},
        {"ab\xE4\xB8\xAD", 5, 5},      // complete three-byte character
        {"ab\xE4\xB8\xAD", 4, 2},      // lead + one continuation of three
        {"ab\xE4\xB8\xAD", 3, 2},      // lone lead byte
        {"a\xC3\xA9", 3, 3},           // complete two-byte character
        {"a\xC3\xA9", 2, 1},
        {"a\xF0\x9F\x98\x80", 4, 1},   // three of four bytes
        {"a\xF0\x9F\x98\x80", 5, 5},
        {"\x80\x80", 2, 2},            // not UTF-8 at all: left alone
        {"", 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Log::Utf8Prefix(c.text, c.length), c.expected) << c.text;
}

TEST_F(LogTest, ConcurrentWritersNeverTearLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 1500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string payload(static_cast<size_t>(20 + (i * 37 + t * 11) % 300), char('a' + t));
                if (i % 2)
                    Log::Debug("t%d i%d %s", t, i, payload.c_str());
                else
                    Log::Debug("t" + std::to_string(t) + " i" + std::to_string(i) + " " + payload);
            }
        });
    }
    for (auto& th : threads) th.join();

    const auto lines = newLines();
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
    const std::regex body(R"(^t(\d+) i(\d+) ([a-z]+)$)");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        const std::string message = m[3].str();
        std::smatch b;
        ASSERT_TRUE(std::regex_match(message, b, body)) << line;
        const int t = std::stoi(b[1].str());
        const int i = std::stoi(b[2].str());
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line;
        EXPECT_EQ(b[3].str(), std::string(static_cast<size_t>(20 + (i * 37 + t * 11) % 300), char('a' + t)));
        EXPECT_FALSE(seen[t][i]) << line;
        seen[t][i] = true;
    }
}

TEST_F(LogTest, ScopeStack) {
    EXPECT_FALSE(Log::Push(""));
    EXPECT_EQ(Log::Pop(), "");
    EXPECT_EQ(Log::Peek(), "");
    EXPECT_TRUE(newText().empty());

    EXPECT_TRUE(Log::Push("outer"));
    EXPECT_TRUE(Log::Push("inner"));
    EXPECT_EQ(Log::Peek(), "inner");
    Log::SetThreshold(Log::FATAL);  // the trace ignores the threshold
    Log::PrintStackTrace();
    EXPECT_EQ(Log::Pop(), "inner");  // below the threshold: popped, not logged
    Log::SetThreshold(Log::DEBUG);
    EXPECT_EQ(Log::Pop(), "outer");
    EXPECT_EQ(Log::Pop(), "");
    Log::PrintStackTrace();

    const auto lines = newLines();
    const std::vector<std::string> expected = {
        "DEBUG - outer BEGIN", "DEBUG - inner BEGIN", "---Stack Trace---", "| inner", "| outer",
        "-----------------",   "DEBUG - outer END",   "---Stack Trace---", "-----------------",
    };
    ASSERT_EQ(lines.size(), expected.size()) << newText();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (expected[i].rfind("DEBUG", 0) == 0)
            EXPECT_NE(lines[i].find("] " + expected[i]), std::string::npos) << lines[i];
        else
            EXPECT_EQ(lines[i], expected[i]);
    }
}

TEST_F(LogTest, FinaliseClosesForGood) {
    // In a child process, so the shared log stays open for the other tests.
    EXPECT_EXIT(
        {
            const bool finalised = Log::Finalise();
            const bool reopened = Log::Initialise(logPath());
            Log::Info("after finalise");
            std::exit(finalised && !reopened ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = newText();
    EXPECT_NE(text.find("INFO  - LOG FINALISED\n"), std::string::npos);
    EXPECT_EQ(text.find("after finalise"), std::string::npos);
}

// "%X %x" is 33 bytes in zh_CN.UTF-8, past the 20 the stamp was once given.
TEST_F(LogTest, TimeStampFitsInLongLocale) {
    const std::string localeDir = tempDir() + "/locales";
    const std::string cmd = "mkdir -p '" + localeDir + "' && localedef -i zh_CN -f UTF-8 '" + localeDir +
                            "/zh_CN.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 && access((localeDir + "/zh_CN.UTF-8").c_str(), F_OK) != 0)
        GTEST_SKIP() << "localedef cannot build zh_CN.UTF-8 here";
    setenv("LOCPATH", localeDir.c_str(), 1);
    const char* previous = setlocale(LC_TIME, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!setlocale(LC_TIME, "zh_CN.UTF-8")) GTEST_SKIP() << "zh_CN.UTF-8 not usable";

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char expected[128];
    ASSERT_GT(strftime(expected, sizeof expected, "%X %x", &local), 20u);
    Log::Info("stamp check");
    setlocale(LC_TIME, saved.c_str());

    const auto lines = newLines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
    EXPECT_NE(m[1].str().find("\xE5\xB9\xB4"), std::string::npos) << lines[0];  // "年"
    EXPECT_TRUE(validUtf8(lines[0]));
    EXPECT_EQ(m[3].str(), "stamp check");
}

}  // namespace
