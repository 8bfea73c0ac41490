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

bool cliText_isUrl(const char* s) {
    if (!s || !std::isalpha(static_cast<unsigned char>(*s))) return false;
    const char* p = s + 1;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') ++p;
    if (*p != ':') return false;
    // "file:" names a local file in any form; any other scheme needs "//" (so "a:b.mp4" is a name).
    if (p - s == 4 && !strncasecmp(s, "file", 4)) return true;
    return p[1] == '/' && p[2] == '/';
}

std::string cliText_localPath(const char* s) {
    if (!s) return std::string();
    if (!cliText_isUrl(s)) return s;
    if (strncasecmp(s, "file:", 5)) return std::string();
    const char* p = s + 5;
    // file:///abs and file://localhost/abs name /abs.
    if (!std::strncmp(p, "//", 2)) {
        p += 2;
        if (!strncasecmp(p, "localhost/", 10)) p += 9;
        else if (*p != '/') return std::string();
    }
    return p;
}

std::string cliText_ffmpegUrl(const char* s) {
    if (!s) return std::string();
    if (cliText_isUrl(s)) {
        if (strncasecmp(s, "file:", 5)) return s;
        const std::string local = cliText_localPath(s);
        if (local.empty()) return s;
        return cliText_ffmpegUrl(local.c_str());
    }
    std::string path = s;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    return "file:" + path;
}
