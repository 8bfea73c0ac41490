/*
 * Helpers for the engine tests: running shell commands and collecting their output, building
 * cached ffmpeg test clips and ffmpeg's per-picture MD5 reference, counting threads and
 * descriptors, starting helper servers that report a port, and Recorder, which wraps one player.
 * Recorder::create registers the player's video output in a global map so that the static display
 * callback can find its Recorder and record each new picture, while the static msg_loop records
 * every player message. Both append under the Recorder's mutex and notify its condition variable,
 * which wait and wait_msg block on. release stops and shuts down the player, drops the map entry
 * and the reference, and times those steps.
 */
#include "engine_test_util.h"

#include <sys/wait.h>

#include <signal.h>

#include <fcntl.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

#include "media/msg/ff_ffmsg.h"
#include "media/player/ff_engine.h"
#include "media/sdl/sdl_vout_ffmpeg.h"

namespace enginetest {

// Only standard output is captured, so commands add their own 2>&1 where errors matter; status
// becomes the exit code, or -1 when popen fails or the command did not exit normally, such as when
// killed by a signal.
std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// The directory is created on every call; a failure because it already exists is ignored.
std::string clip_dir() {
    std::string d = std::string(HALVION_TEST_BINARY_DIR) + "/enginecore_clips";
    mkdir(d.c_str(), 0755);
    return d;
}

// A readable clip of that name is reused as it is, so clips built once serve every later test and
// run.
std::string make_clip(const std::string& name, const std::string& ffmpeg_args) {
    std::string path = clip_dir() + "/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
    // Written under a private name and renamed, so parallel test processes never see half a file.
    std::string ext = name.substr(name.find_last_of('.'));
    std::string tmp = clip_dir() + "/.tmp-" + std::to_string(getpid()) + "-" + name;
    std::string cmd = "ffmpeg -nostdin -y -loglevel error " + ffmpeg_args + " '" + tmp + "' 2>&1";
    int st = 0;
    std::string out = run(cmd, &st);
    // A failed build is recorded and the final path is still returned, so the caller goes on and
    // fails on the missing file.
    if (st != 0) {
        ADD_FAILURE() << "clip " << name << " failed: " << out;
        return path;
    }
    rename(tmp.c_str(), path.c_str());
    return path;
}

// Every variant is encoded from one source: 2 s of 320x240 at 25 fps (50 pictures) with a 440 Hz
// sine at 44100 Hz, H.264 with a fixed group of 12 pictures and 2 B-frames; any other ext gives
// std.mp4.
std::string standard_clip(const std::string& ext) {
    std::string src =
        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
        "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 12 -keyint_min 12 -sc_threshold 0 -bf 2 -c:a aac -b:a 64k "
        "-shortest";
    if (ext == "flv") return make_clip("std.flv", src + " -f flv");
    if (ext == "ts") return make_clip("std.ts", src + " -f mpegts");
    if (ext == "mov") return make_clip("std.mov", src + " -f mov");
    if (ext == "mp4-faststart") return make_clip("std-faststart.mp4", src + " -movflags +faststart -f mp4");
    return make_clip("std.mp4", src + " -f mp4");
}

// -fps_mode passthrough keeps each decoded picture without duplicating or dropping any; each
// framemd5 line that is not a comment ends in the hash after its last comma, kept without leading
// spaces, so the vector holds one hash per picture in output order.
std::vector<std::string> framemd5(const std::string& url) {
    std::string out =
        run("ffmpeg -nostdin -loglevel error -i '" + url + "' -map 0:v:0 -fps_mode passthrough -f framemd5 - 2>/dev/null");
    std::vector<std::string> v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t c = line.find_last_of(',');
        if (c == std::string::npos) continue;
        std::string h = line.substr(c + 1);
        h.erase(0, h.find_first_not_of(' '));
        v.push_back(h);
    }
    return v;
}

// -skip_frame nokey decodes only key frames, so each output line is the pts, in seconds, of one
// key frame.
std::vector<double> keyframe_times(const std::string& url) {
    std::string out = run("ffprobe -v error -select_streams v:0 -skip_frame nokey -show_entries frame=pts_time -of csv=p=0 '" +
                          url + "'");
    std::vector<double> v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) v.push_back(atof(line.c_str()));
    return v;
}

// Names starting with '.' are skipped, which removes "." and ".."; -1 means the directory could
// not be opened.
static int count_dir(const char* path) {
    DIR* d = opendir(path);
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

int count_threads() {
    // ThreadSanitizer starts a helper thread of its own with the first thread a program makes;
    // have that happen before the first count, so it is in every count.
    static const bool runtime_started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)runtime_started;
    return count_dir("/proc/self/task");
}
int count_fds() { return count_dir("/proc/self/fd") - 1; /* the directory stream itself */ }

// ---------------------------------------------------------------- recorder

static std::mutex g_vouts_mutex;
// display receives only the SDL_Vout, so this map is how it finds its Recorder; entries are added
// in create and removed in release, both under g_vouts_mutex.
static std::map<SDL_Vout*, Recorder*> g_vouts;

Recorder::Recorder() { t0 = std::chrono::steady_clock::now(); }

// A test that leaves early through a failed ASSERT still stops and frees its player here.
Recorder::~Recorder() {
    if (mp) release();
}

void Recorder::create(const std::vector<std::tuple<int, std::string, std::string>>& opts) {
    hvmp_global_init();
    mp = hvmp_create(&Recorder::msg_loop);
    ASSERT_NE(mp, nullptr);
    hvmp_set_weak_thiz(mp, this);
    SDL_Vout* vout = hvmp_get_vout(mp);
    vout->display_overlay = &Recorder::display;
    {
        std::lock_guard<std::mutex> lock(g_vouts_mutex);
        g_vouts[vout] = this;
    }
    // The I420 overlay format is set before the caller's options, so an "overlay-format" entry in
    // opts is set after it.
    hvmp_set_option(mp, HVMP_OPT_CATEGORY_PLAYER, "overlay-format", "fcc-i420");
    for (auto& o : opts) hvmp_set_option(mp, std::get<0>(o), std::get<1>(o).c_str(), std::get<2>(o).c_str());
}

// t0 restarts here, so each Picture::t counts seconds from this open.
int Recorder::open(const std::string& url) {
    t0 = std::chrono::steady_clock::now();
    int r = hvmp_set_data_source(mp, url.c_str());
    if (r) return r;
    return hvmp_prepare_async(mp);
}

// pred is evaluated with m held, so predicates read msgs and pictures directly; the result is
// pred's value when the wait ends.
bool Recorder::wait(const std::function<bool()>& pred, double seconds) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), pred);
}

// Counts every message of that kind received so far, including ones from before the call, so
// waiting for a second completion passes count 2.
bool Recorder::wait_msg(int what, double seconds, int count) {
    return wait(
        [&] {
            int n = 0;
            for (auto& x : msgs) n += x.what == what;
            return n >= count;
        },
        seconds);
}

int Recorder::count_msg(int what) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (auto& x : msgs) n += x.what == what;
    return n;
}

// After settle_ms for the pause to take hold, expects neither a new picture nor a change in
// position over watch_ms, and returns the picture count at the start of that watch, which callers
// use to separate pictures from before and after the pause.
size_t Recorder::expect_still(int settle_ms, int watch_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    size_t pictures_before;
    {
        std::lock_guard<std::mutex> lock(m);
        pictures_before = pictures.size();
    }
    const long position_before = hvmp_get_current_position(mp);
    std::this_thread::sleep_for(std::chrono::milliseconds(watch_ms));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(pictures.size(), pictures_before);
    }
    EXPECT_EQ(hvmp_get_current_position(mp), position_before);
    return pictures_before;
}

// While held, msg_loop takes nothing from the player, so messages stay queued there; the notify
// wakes msg_loop once the hold is cleared.
void Recorder::hold_messages(bool on) {
    {
        std::lock_guard<std::mutex> lock(m);
        held = on;
    }
    cv.notify_all();
}

// The hold is cleared first because msg_loop ends only on a negative hvmp_get_msg result, which it
// cannot reach while held; the return is the milliseconds spent from stop to the reference drop,
// or 0 if there is no player.
double Recorder::release() {
    if (!mp) return 0;
    hold_messages(false);
    auto a = std::chrono::steady_clock::now();
    SDL_Vout* vout = hvmp_get_vout(mp);
    hvmp_stop(mp);
    hvmp_shutdown(mp);
    {
        std::lock_guard<std::mutex> lock(g_vouts_mutex);
        g_vouts.erase(vout);
    }
    hvmp_dec_ref_p(&mp);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

// Runs as the player's message loop: a result of 0 carries no message and loops, and each message
// is copied, with obj as a C string or empty, before msg_free_res frees it.
int Recorder::msg_loop(HvMediaPlayer* mp) {
    Recorder* r = static_cast<Recorder*>(hvmp_get_weak_thiz(mp));
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(r->m);
            r->cv.wait(lock, [r] { return !r->held; });
        }
        FFMessage msg{};
        int ret = hvmp_get_msg(mp, &msg, 1);
        if (ret < 0) break;
        if (ret == 0) continue;
        {
            std::lock_guard<std::mutex> lock(r->m);
            r->msgs.push_back({msg.what, msg.arg1, msg.arg2, msg.obj ? static_cast<const char*>(msg.obj) : ""});
        }
        r->cv.notify_all();
        msg_free_res(&msg);
    }
    return 0;
}

static std::string overlay_md5(const SDL_VoutOverlay* o) {
    char hex[33];
    SDL_VoutOverlay_Md5(o, hex);
    return hex;
}

// Returns -1 for an unregistered vout or a null overlay; the format's four bytes are read low byte
// first, so a code whose bytes from low to high are 'I','4','2','0' is stored as "I420".
int Recorder::display(SDL_Vout* vout, SDL_VoutOverlay* overlay) {
    Recorder* r = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_vouts_mutex);
        auto it = g_vouts.find(vout);
        if (it != g_vouts.end()) r = it->second;
    }
    if (!r || !overlay) return -1;
    Picture p;
    p.pts = hvmp_get_displayed_pts(r->mp);
    p.t = std::chrono::duration<double>(std::chrono::steady_clock::now() - r->t0).count();
    p.w = overlay->w;
    p.h = overlay->h;
    char f[5] = {(char)(overlay->format & 0xff), (char)((overlay->format >> 8) & 0xff),
                 (char)((overlay->format >> 16) & 0xff), (char)(overlay->format >> 24), 0};
    p.fmt = f;
    p.full_range = overlay->full_range;
    p.md5 = overlay_md5(overlay);
    {
        std::lock_guard<std::mutex> lock(r->m);
        // A repeated hand-over of the same picture (refresh while paused) is not a new picture.
        if (r->pictures.empty() || r->pictures.back().pts != p.pts || r->pictures.back().md5 != p.md5)
            r->pictures.push_back(p);
    }
    r->cv.notify_all();
    // The delay comes after the lock is released and waiters are notified, so only the thread
    // handing over pictures is held up.
    if (r->slow_display_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r->slow_display_ms));
    return 0;
}

// Hashes in the order the pictures were recorded.
std::vector<std::string> md5s(const Recorder& r) {
    std::vector<std::string> v;
    for (auto& p : r.pictures) v.push_back(p.md5);
    return v;
}

// The child's stdout goes to the pipe and stderr to /dev/null; the constructor blocks until the
// first line arrives or the pipe closes, and port_ is set only when that line reads "PORT <n>".
PortServer::PortServer(const std::vector<std::string>& args) {
    int fds[2];
    if (args.empty() || pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    FILE* f = fdopen(fds[0], "r");
    char line[128] = {0};
    if (f && fgets(line, sizeof(line), f)) sscanf(line, "PORT %d", &port_);
    if (f) fclose(f);
}

// SIGKILL followed by waitpid ends and reaps the child; a pid_ of zero or less means no child was
// started.
PortServer::~PortServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace enginetest
