#pragma once
// The process-wide logger of the application shell: one line per message, to standard output
// and to the run's log file.
#include <QString>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define HALVION_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define HALVION_PRINTF(fmt_index, first_arg)
#endif

class Log {
public:
    enum Type : int32_t { FATAL = 0, ERROR = 1, WARN = 2, INFO = 3, DEBUG = 4 };

    // Capacity of the message and line buffers; at most one byte less is kept.
    static constexpr size_t kBufferSize = 512;

    static Log& get();

    // Opens fileName for appending; false when already initialised (even after Finalise).
    static bool Initialise(const std::string& fileName);
    static bool Finalise();
    static void SetThreshold(Type threshold);
    static Type Threshold();

    // The string forms write the text as it is; the char* forms take a printf format, so a
    // text that is not a literal must go through "%s" or a string form.
    static bool Fatal(const std::string& message);
    static bool Fatal(const QString& message);
    static bool Fatal(const char* format, ...) HALVION_PRINTF(1, 2);
    static bool Error(const std::string& message);
    static bool Error(const QString& message);
    static bool Error(const char* format, ...) HALVION_PRINTF(1, 2);
    static bool Warn(const std::string& message);
    static bool Warn(const QString& message);
    static bool Warn(const char* format, ...) HALVION_PRINTF(1, 2);
    static bool Info(const std::string& message);
    static bool Info(const QString& message);
    static bool Info(const char* format, ...) HALVION_PRINTF(1, 2);
    static bool Debug(const std::string& message);
    static bool Debug(const QString& message);
    static bool Debug(const char* format, ...) HALVION_PRINTF(1, 2);

    static bool Push(const std::string& name);
    static std::string Pop();
    static std::string Peek();
    static void PrintStackTrace();

    static const char* TypeToString(Type type);

    // Length of the longest prefix of text[0, length) that does not end inside a UTF-8 sequence.
    static size_t Utf8Prefix(const char* text, size_t length);

    ~Log();

private:
    Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    bool write(Type severity, const char* message);
    bool writeFormatted(Type severity, const char* format, va_list args);
    void emitLocked(const char* text, size_t length);
    bool finaliseImpl();

    std::atomic<int32_t> threshold_{INFO};
    bool initialised_ = false;
    std::string fileName_;
    std::vector<std::string> stack_;
    FILE* file_ = nullptr;
    std::recursive_mutex mutex_;
};
