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

// What a name on the command line means. One rule for every subcommand:
// - a URL with "//" after its scheme ("rtmp://host/x", "https://h/p.jpg", "udp://@:1234")
//   is a URL and goes to FFmpeg as it is;
// - "file://" URLs ("file:///abs/a%20b.mp4", "file://localhost/abs") name a local file, with
//   %XX escapes decoded; "file:" followed by a path ("file:/abs", "file:rel") names that path
//   as written, without decoding, as FFmpeg itself reads it;
// - the player engine's own prefixes ("async:", "hvio:", "hvio:cache:", "hvhttphook:",
//   "hvtcphook:", "hvlivehook:", "hvsegment:", "hvlongurl:") wrap an inner name that is read
//   by this same rule ("async:a:b.mp4" reads the local file "a:b.mp4" ahead);
// - anything else is the name of a local file, whatever characters it holds ("a:b.mp4",
//   "concat:x.mp4|y.mp4", "2024-01-01T12:30:00.mp4", "pct%d.jpg"); FFmpeg gets it as a
//   "file:" URL of its absolute path, so that no protocol, pattern or option syntax in it is
//   interpreted. "./async:x.mp4" is the local file of a name that starts like a prefix.
enum CliNameKind {
    CLI_NAME_LOCAL = 0,   // a local file (given as a name or a "file:" URL)
    CLI_NAME_URL = 1,     // a URL for FFmpeg's own protocols
    CLI_NAME_ENGINE = 2,  // one of the engine's prefixes, which only the engine can open
};
struct CliName {
    CliNameKind kind = CLI_NAME_LOCAL;
    std::string path;  // the local file's path as the user meant it (CLI_NAME_LOCAL), else ""
    std::string url;   // what to hand FFmpeg or the engine ("" for a null name)
};
CliName cliText_name(const char* nameOrUrl);

// The parts of cliText_name that most callers need.
// True for a URL or an engine prefix; false for a local file named any way but "file:".
bool cliText_isUrl(const char* nameOrUrl);
// What to hand FFmpeg or the engine.
std::string cliText_ffmpegUrl(const char* nameOrUrl);
// The local path a name or "file:" URL stands for ("" for a URL or an engine prefix).
std::string cliText_localPath(const char* nameOrUrl);
// A local path, whatever it looks like, as a "file:" URL of its absolute path (for readers
// and writers whose argument is a path by contract).
std::string cliText_fileUrl(const std::string& path);
