/*
 * Shared helpers for the export tests: shell commands run with their output and exit code, shell
 * quoting, ffprobe field lookups and self-deleting temporary folders. Test media is made on first
 * request with ffmpeg into a fixtures folder under the test binary directory and reused after
 * that. Some fixtures are derived from others, so fixture calls itself under a recursive lock.
 * Each new file is written to a hidden temporary name and renamed only when ffmpeg succeeds.
 */
#include "export_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ext {

// Lens calibration texts passed to exports with -c and to the bridge's offset field.
const char kTwinCalibration[] = "2_160_160_160_180_0_0_160_480_160_0_0_0_640_320_0_0_200_200";
const char kSingleCalibration[] = "5_160_160_160_320_320_200_0_0_0";

// Captures only the command's standard output; callers append 2>&1 to capture errors too.
int run(const std::string& cmd, std::string* out) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::array<char, 4096> buf;
    size_t n;
    std::string text;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
    // Returns -1 when popen fails or the command did not exit normally, for example when a signal
    // killed it.
    const int status = ::pclose(p);
    // out is written even when the command fails, so callers can print the log.
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// Single-quotes for the shell; an embedded quote closes, escapes and reopens, so it's becomes
// 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string fixtureDir() {
    static std::string dir = std::string(HALVION_TEST_BINARY_DIR) + "/tests/export/fixtures";
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

std::string fixture(const std::string& name) {
    // Recursive because generating one fixture requests another, such as twin.png needing
    // equi.png, on the same thread.
    static std::recursive_mutex mutex;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const std::string dir = fixtureDir();
    const std::string path = dir + "/" + name;
    // A file already there is reused as is, so a fixture is made once per build folder.
    if (exists(path)) return path;
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    const std::string equiSrc = "testsrc2=s=640x320:r=25";
    // ffmpeg writes to this hidden name, so an interrupted run never leaves a half-written file
    // under the real name.
    const std::string tmp = dir + "/.tmp-" + name;
    std::string cmd;
    if (name == "equi.png") {
        cmd = ff + "-f lavfi -i " + equiSrc + ":d=1 -vf gblur=sigma=2.5 -frames:v 1 " + tmp;
    } else if (name == "twin.png") {
        cmd = ff + "-i " + fixture("equi.png") +
              " -vf v360=input=e:output=dfisheye:h_fov=200:v_fov=200:w=640:h=320 -frames:v 1 " + tmp;
    } else if (name == "single.png") {
        cmd = ff + "-i " + fixture("equi.png") +
              " -vf v360=input=e:output=fisheye:h_fov=200:v_fov=200:w=320:h=320:pitch=90 -frames:v 1 " + tmp;
    } else if (name == "twin.mp4" || name == "long.mp4") {
        // long.mp4 is the twin source made 12 seconds long instead of 2.
        const std::string d = name == "twin.mp4" ? "2" : "12";
        cmd = ff + "-f lavfi -i " + equiSrc + ":d=" + d + " -f lavfi -i sine=f=440:d=" + d +
              " -vf v360=input=e:output=dfisheye:h_fov=200:v_fov=200:w=640:h=320 -c:v libx264 -preset veryfast"
              " -pix_fmt yuv420p -c:a aac -shortest -f mp4 " + tmp;
    } else if (name == "flat.mp4") {
        cmd = ff + "-f lavfi -i " + equiSrc + ":d=1 -f lavfi -i sine=d=1 -vf format=yuvj422p -c:v libx264"
              " -preset veryfast -color_range pc -colorspace bt470bg -c:a aac -shortest -f mp4 " + tmp;
    } else if (name == "pcm.mov") {
        cmd = ff + "-f lavfi -i " + equiSrc + ":d=1 -f lavfi -i sine=d=1:sample_rate=44100 -c:v libx264"
              " -preset veryfast -c:a pcm_s16le -f mov " + tmp;
    } else if (name == "eyes_lr.png") {
        // Two eyes that differ: the left is the picture, the right the picture turned 90 degrees.
        cmd = ff + "-i " + fixture("equi.png") +
              " -filter_complex '[0]split[a][b];[b]v360=e:e:yaw=90[r];[a][r]hstack' -frames:v 1 " + tmp;
    } else if (name == "stereo_tb.mp4") {
        cmd = ff + "-loop 1 -i " + fixture("eyes_lr.png") +
              " -vf v360=e:e:in_stereo=sbs:out_stereo=tb:w=640:h=320,scale=out_color_matrix=bt709 -t 0.4 -r 5 -c:v libx264 -crf 10"
              " -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -f mp4 " + tmp;
    } else if (name == "vr180_lr.mp4") {
        cmd = ff + "-loop 1 -i " + fixture("eyes_lr.png") +
              " -vf v360=e:hequirect:in_stereo=sbs:out_stereo=sbs:w=320:h=320,scale=out_color_matrix=bt709 -t 0.4 -r 5 -c:v libx264 -crf 10"
              " -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -f mp4 " + tmp;
    } else if (name == "big.jpg") {
        // Large enough that reading, re-projecting and writing it take seconds.
        cmd = ff + "-f lavfi -i testsrc2=s=1024x512 -vf scale=8192:4096 -frames:v 1 -q:v 4 -f mjpeg " + tmp;
    } else {
        // Unknown names are not generated; the returned path does not exist.
        return path;
    }
    // When ffmpeg fails, the path is still returned, but no file is behind it.
    if (run(cmd + " 2>&1") == 0) ::rename(tmp.c_str(), path.c_str());
    return path;
}

// Reads one entry of the first stream of the kind, such as "v" or "a", printed bare without
// section or key; count adds -count_frames, which nb_read_frames needs.
std::string probe(const std::string& path, const std::string& kind, const std::string& entry, bool count) {
    std::string out;
    run("ffprobe -v error " + std::string(count ? "-count_frames " : "") + "-select_streams " + kind +
            ":0 -show_entries stream=" + entry + " -of default=nw=1:nk=1 " + quote(path),
        &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Empty when ffprobe fails or the entry is missing.
    return out;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/halvion-export-XXXXXX";
    // mkdtemp replaces the six X characters with a unique suffix and creates the folder.
    const char* d = ::mkdtemp(tmpl);
    // On failure the path falls back to /tmp, which the destructor then leaves in place.
    path = d ? d : "/tmp";
}

TempDir::~TempDir() {
    if (path != "/tmp") run("rm -rf " + quote(path));
}

}  // namespace ext
