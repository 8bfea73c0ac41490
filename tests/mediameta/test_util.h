#pragma once
// Helpers shared by the media metadata tests: a scratch folder, running the
// reference tools (ffmpeg, exiftool, exiv2, ffprobe) and reading files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mmtest {

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command; returns its exit status and stdout.
inline int run(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::string runOut(const std::string& cmd) {
    std::string out;
    run(cmd, &out);
    return out;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline bool exists(const std::string& path) {
    std::ifstream f(path);
    return f.good();
}

class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/halvion-mediameta-XXXXXX";
        char* d = mkdtemp(tmpl);
        path_ = d ? d : "/tmp";
    }
    ~ScratchDir() {
        if (path_ != "/tmp") run("rm -rf " + shellQuote(path_));
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A small JPEG from ffmpeg's test source (JFIF APP0 + COM before the DQT).
inline bool makeJpeg(const std::string& path, int w = 160, int h = 120) {
    return run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
               std::to_string(h) + " -frames:v 1 " + shellQuote(path)) == 0;
}

// MD5 of the decoded picture: the image data, independent of metadata.
inline std::string decodedMd5(const std::string& path) {
    return runOut("ffmpeg -nostdin -loglevel error -i " + shellQuote(path) + " -f md5 - 2>/dev/null");
}

inline bool exiftool(const std::string& args, const std::string& path) {
    return run("exiftool -q -q -overwrite_original " + args + " " + shellQuote(path) + " >/dev/null 2>&1") == 0;
}

}  // namespace mmtest
