/*
 * Process-wide logger reached through one static instance. Each line gets a local time stamp and a
 * severity tag and is cut to kBufferSize bytes on a UTF-8 boundary. It then goes to stdout and,
 * after Initialise, also to the log file opened for appending. Lines above the threshold are
 * dropped before any formatting. A recursive mutex guards the file and the name stack, so Push,
 * Pop and finaliseImpl can call write while they hold it.
 */
#include "log.h"

#include <cstring>
#include <ctime>

namespace {

// "%X %x" grows well past 20 bytes in some locales (zh_CN.UTF-8 gives 33), and strftime leaves
// the buffer undefined when it does not fit, so the buffer is roomy and there is a fallback.
void formatTimeStamp(char* out, size_t size) {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) {
        snprintf(out, size, "%s", "--:--:-- --/--/--");
        return;
    }
    // strftime returns 0 when the text does not fit; the fixed numeric form is 17 characters and
    // always fits the 128-byte stamp.
    if (strftime(out, size, "%X %x", &local) == 0)
        strftime(out, size, "%H:%M:%S %m/%d/%y", &local);
}

std::string toUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

Log& Log::get() {
    static Log instance;
    return instance;
}

Log::~Log() { finaliseImpl(); }

// Returns how many leading bytes to keep so the text does not end inside a multi-byte sequence.
// For text ending E4 B8, the walk stops at E4 with one continuation byte against two expected, so
// the result is length - 2. A complete final sequence, ASCII, or a lead byte it cannot read
// returns length unchanged.
size_t Log::Utf8Prefix(const char* text, size_t length) {
    if (!text || length == 0) return 0;
    // Walk back over at most three continuation bytes to the lead byte of the last sequence.
    size_t lead = length;
    int continuation = 0;
    while (lead > 0 && continuation < 4) {
        const unsigned char c = static_cast<unsigned char>(text[lead - 1]);
        if ((c & 0xC0) != 0x80) break;
        --lead;
        ++continuation;
    }
    if (lead == 0) return length;  // nothing but continuation bytes: not UTF-8, leave it alone
    const unsigned char c = static_cast<unsigned char>(text[lead - 1]);
    int expected;
    if (c < 0x80) expected = 0;
    else if ((c & 0xE0) == 0xC0) expected = 1;
    else if ((c & 0xF0) == 0xE0) expected = 2;
    else if ((c & 0xF8) == 0xF0) expected = 3;
    else return length;  // stray byte: not ours to repair
    if (expected == 0) return length;
    if (continuation >= expected) return length;
    return lead - 1;
}

bool Log::Initialise(const std::string& fileName) {
    Log& log = get();
    {
        std::lock_guard<std::recursive_mutex> lock(log.mutex_);
        // A second call changes nothing and returns false; a file that cannot be opened still
        // marks the log initialised, and lines then go to stdout only.
        if (log.initialised_) return false;
        log.fileName_ = fileName;
        // Binary append: the lines are UTF-8 already and must reach the file unchanged.
        log.file_ = fopen(fileName.c_str(), "ab");
        log.initialised_ = true;
    }
    log.write(INFO, "LOG INITIALISED");
    return true;
}

bool Log::finaliseImpl() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Before Initialise, nothing is written and false is returned.
    if (!initialised_) return false;
    write(INFO, "LOG FINALISED");
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
    return true;
}

bool Log::Finalise() { return get().finaliseImpl(); }

void Log::SetThreshold(Type threshold) { get().threshold_.store(threshold); }

Log::Type Log::Threshold() { return static_cast<Type>(get().threshold_.load()); }

const char* Log::TypeToString(Type type) {
    switch (type) {
    case FATAL: return "FATAL";
    case ERROR: return "ERROR";
    case WARN: return "WARN ";
    case INFO: return "INFO ";
    case DEBUG: return "DEBUG";
    }
    return "UNKWN";
}

void Log::emitLocked(const char* text, size_t length) {
    fwrite(text, 1, length, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    if (file_) {
        fwrite(text, 1, length, file_);
        fputc('\n', file_);
        fflush(file_);
    }
}

bool Log::write(Type severity, const char* message) {
    // The threshold is read atomically without the lock, so a line above it is dropped before its
    // time stamp is formatted.
    if (severity > threshold_.load()) return false;
    char stamp[128];
    formatTimeStamp(stamp, sizeof stamp);
    char line[kBufferSize];
    // The message is always an argument, never the format: paths carry '%'.
    const int n = snprintf(line, sizeof line, "[%s] %s - %s", stamp, TypeToString(severity),
                           message ? message : "");
    if (n < 0) return false;
    size_t length = static_cast<size_t>(n);
    // snprintf reports the untruncated length; when that reaches the buffer size, only the written
    // bytes up to the last whole UTF-8 sequence are kept.
    if (length >= sizeof line) length = Utf8Prefix(line, sizeof line - 1);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    emitLocked(line, length);
    return true;
}

bool Log::writeFormatted(Type severity, const char* format, va_list args) {
    if (severity > threshold_.load()) return false;
    char message[kBufferSize];
    const int n = vsnprintf(message, sizeof message, format ? format : "", args);
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= sizeof message)
        message[Utf8Prefix(message, sizeof message - 1)] = '\0';
    return write(severity, message);
}

// Each level gets three overloads: std::string and QString messages (the latter as UTF-8) are
// passed as text, and the char* one is used as a printf format.
#define HALVION_LOG_LEVEL(Name, Level)                                                       \
    bool Log::Name(const std::string& message) { return get().write(Level, message.c_str()); } \
    bool Log::Name(const QString& message) { return get().write(Level, toUtf8(message).c_str()); } \
    bool Log::Name(const char* format, ...) {                                                 \
        va_list args;                                                                         \
        va_start(args, format);                                                               \
        const bool written = get().writeFormatted(Level, format, args);                       \
        va_end(args);                                                                         \
        return written;                                                                       \
    }

HALVION_LOG_LEVEL(Fatal, FATAL)
HALVION_LOG_LEVEL(Error, ERROR)
HALVION_LOG_LEVEL(Warn, WARN)
HALVION_LOG_LEVEL(Info, INFO)
HALVION_LOG_LEVEL(Debug, DEBUG)

#undef HALVION_LOG_LEVEL

bool Log::Push(const std::string& name) {
    // An empty name is refused: nothing is logged or pushed.
    if (name.empty()) return false;
    Log& log = get();
    std::lock_guard<std::recursive_mutex> lock(log.mutex_);
    log.write(DEBUG, (name + " BEGIN").c_str());
    log.stack_.push_back(name);
    return true;
}

std::string Log::Pop() {
    Log& log = get();
    std::lock_guard<std::recursive_mutex> lock(log.mutex_);
    // An empty stack returns an empty string and logs nothing.
    if (log.stack_.empty()) return std::string();
    std::string top = log.stack_.back();
    log.stack_.pop_back();
    log.write(DEBUG, (top + " END").c_str());
    return top;
}

std::string Log::Peek() {
    Log& log = get();
    std::lock_guard<std::recursive_mutex> lock(log.mutex_);
    return log.stack_.empty() ? std::string() : log.stack_.back();
}

void Log::PrintStackTrace() {
    Log& log = get();
    std::lock_guard<std::recursive_mutex> lock(log.mutex_);
    std::string text = "---Stack Trace---\n";
    for (auto it = log.stack_.rbegin(); it != log.stack_.rend(); ++it) text += "| " + *it + "\n";
    text += "-----------------";
    // The trace bypasses the threshold and the time stamp, listing the newest entry first.
    log.emitLocked(text.data(), text.size());
}
