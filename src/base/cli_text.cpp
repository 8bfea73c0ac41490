#include "base/cli_text.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The digits of text without surrounding blanks and one leading '+'; false when empty.
bool trimmed(const char* text, const char** begin, const char** end) {
    if (!text) return false;
    const char* p = text;
    while (isBlank(*p)) ++p;
    if (*p == '+' && p[1] != '-' && p[1] != '+') ++p;
    const char* e = p + std::strlen(p);
    while (e > p && isBlank(e[-1])) --e;
    *begin = p;
    *end = e;
    return p != e;
}

}  // namespace

namespace {

// Bytes in a UTF-8 sequence led by c (0xC2..0xF4).
int sequenceLength(unsigned c) { return c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

bool continues(const unsigned char* p, int n) {
    for (int i = 0; i + 1 < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return false;
    return true;
}

std::string escapeBytes(const char* text, size_t size) {
    std::string out;
    if (!text) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + size;
    auto hex = [&out](unsigned c) {
        static const char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[(c >> 4) & 0xF];
        out += digits[c & 0xF];
    };
    for (; p < end; ++p) {
        const unsigned c = *p;
        if (c < 0x20 || c == 0x7F || c == '\\') {
            hex(c);
        } else if (c == 0xC2 && p + 1 < end && p[1] >= 0x80 && p[1] <= 0x9F) {
            // U+0080..U+009F: C1 controls (CSI, OSC...) that UTF-8 terminals act on.
            hex(c);
            hex(*++p);
        } else if (c >= 0xC2 && c <= 0xF4 && p + sequenceLength(c) <= end && continues(p + 1, sequenceLength(c))) {
            // A whole UTF-8 letter beyond U+009F: its continuation bytes are not controls.
            const int n = sequenceLength(c);
            out.append(reinterpret_cast<const char*>(p), n);
            p += n - 1;
        } else if (c >= 0x80 && c <= 0x9F) {
            hex(c);
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace

std::string cliText_escape(const char* text) { return escapeBytes(text, text ? std::strlen(text) : 0); }

std::string cliText_escape(const std::string& text) { return escapeBytes(text.data(), text.size()); }

bool cliText_parseDouble(const char* text, double min, double max, double* value) {
    const char* p = nullptr;
    const char* e = nullptr;
    if (!value || !trimmed(text, &p, &e)) return false;
    double v = 0;
    const auto res = std::from_chars(p, e, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != e || !std::isfinite(v) || v < min || v > max) return false;
    *value = v;
    return true;
}

bool cliText_parseInt(const char* text, long long min, long long max, long long* value) {
    const char* p = nullptr;
    const char* e = nullptr;
    if (!value || !trimmed(text, &p, &e)) return false;
    long long v = 0;
    const auto res = std::from_chars(p, e, v, 10);
    if (res.ec != std::errc() || res.ptr != e || v < min || v > max) return false;
    *value = v;
    return true;
}

bool cliText_parseInt(const char* text, int min, int max, int* value) {
    long long v = 0;
    if (!value || !cliText_parseInt(text, (long long)min, (long long)max, &v)) return false;
    *value = int(v);
    return true;
}

namespace {

// The scheme of s ("rtmp", "file", "async") when s starts with one and a colon; "" otherwise.
std::string schemeOf(const char* s) {
    if (!std::isalpha(static_cast<unsigned char>(*s))) return std::string();
    const char* p = s + 1;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') ++p;
    return *p == ':' ? std::string(s, p) : std::string();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes decoded; a '%' that starts no escape, or one that would make a NUL, stays as it is.
std::string percentDecoded(const char* p) {
    std::string out;
    for (; *p; ++p) {
        const int hi = *p == '%' ? hexValue(p[1]) : -1, lo = hi >= 0 ? hexValue(p[2]) : -1;
        if (lo >= 0 && (hi | lo)) {
            out += static_cast<char>(hi * 16 + lo);
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

// The engine's prefixes. Those that wrap another name read it by the same rule; the others
// take a number or nothing (the real URL then comes in an option).
struct EnginePrefix {
    const char* prefix;
    bool wraps;
};
const EnginePrefix kEnginePrefixes[] = {
    {"async:", true},       {"hvio:cache:ffio:", true}, {"hvio:cache:", true},  {"hvio:ffio:", true},
    {"hvio:", true},        {"hvhttphook:", true},      {"hvtcphook:", true},   {"hvlivehook:", true},
    {"hvsegment:", false},  {"hvlongurl:", false},
};

}  // namespace

std::string cliText_fileUrl(const std::string& path) {
    if (!path.empty() && path[0] == '/') return "file:" + path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return "file:" + path;
    return "file:" + std::string(cwd) + (path.empty() ? "" : "/" + path);
}

CliName cliText_name(const char* s) {
    CliName n;
    if (!s) return n;
    for (const EnginePrefix& e : kEnginePrefixes) {
        const size_t len = std::strlen(e.prefix);
        if (std::strncmp(s, e.prefix, len)) continue;
        n.kind = CLI_NAME_ENGINE;
        n.url = e.wraps ? e.prefix + cliText_name(s + len).url : s;
        return n;
    }
    const std::string scheme = schemeOf(s);
    if (!strcasecmp(scheme.c_str(), "file")) {
        const char* p = s + 5;
        if (!std::strncmp(p, "//", 2)) {
            // file:///abs and file://localhost/abs; another host is not this machine.
            p += 2;
            if (!strncasecmp(p, "localhost/", 10)) p += 9;
            if (*p != '/') {
                n.kind = CLI_NAME_URL;
                n.url = s;
                return n;
            }
            n.path = percentDecoded(p);
        } else {
            n.path = p;
        }
    } else if (!scheme.empty() && !std::strncmp(s + scheme.size(), "://", 3)) {
        n.kind = CLI_NAME_URL;
        n.url = s;
        return n;
    } else {
        n.path = s;
    }
    n.url = cliText_fileUrl(n.path);
    return n;
}

bool cliText_isUrl(const char* s) {
    if (!s) return false;
    const CliName n = cliText_name(s);
    return n.kind != CLI_NAME_LOCAL || n.path != s;
}

std::string cliText_localPath(const char* s) { return cliText_name(s).path; }

std::string cliText_ffmpegUrl(const char* s) { return cliText_name(s).url; }
