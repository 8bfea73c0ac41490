#pragma once
// Text handling shared by the command-line tools: outside text made safe for a terminal,
// numbers parsed strictly, and names of local files told apart from URLs.
#include <cstdio>
#include <string>

// Text from a medium, a server or a file name with every control character (C0, DEL, and
// the C1 range whether raw or UTF-8 encoded) and backslash written as a \xNN escape, so that
// no escape sequence reaches the terminal. Null reads as ""; a std::string may hold NULs.
std::string cliText_escape(const char* text);
std::string cliText_escape(const std::string& text);

// Whole-string number parsers: optional blanks around, C format whatever the locale, no
// trailing junk, finite, within [min, max]. False leaves *value untouched.
bool cliText_parseDouble(const char* text, double min, double max, double* value);
bool cliText_parseInt(const char* text, long long min, long long max, long long* value);
bool cliText_parseInt(const char* text, int min, int max, int* value);

// True for a URL with a scheme ("rtmp://host/x", "file:/abs/x", "file:x"); false for a name
// of a local file, whatever characters it holds ("a:b.mp4", "2024-01-01T12:30:00.mp4",
// "pct%d.jpg").
bool cliText_isUrl(const char* nameOrUrl);
// What to hand FFmpeg: a URL as it is, a local name as a "file:" URL of its absolute path,
// so that no protocol prefix, pattern or option syntax in a file name is interpreted.
std::string cliText_ffmpegUrl(const char* nameOrUrl);
// The local path a name or "file:" URL stands for ("" for another scheme).
std::string cliText_localPath(const char* nameOrUrl);
