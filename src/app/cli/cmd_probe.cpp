// halvion probe URL: plays a medium through the engine's player handle and prints every
// picture (presentation time, display time, size, format, MD5 of its planes) and every
// engine message. For users diagnosing a stream and for the engine tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include "base/cli_text.h"
#include "cli_diagnose.h"
#include "commands.h"
#include "media/msg/ff_ffmsg.h"
#include "media/player/hvmediaplayer.h"
#include "media/sdl/sdl_vout_ffmpeg.h"

namespace {

// The bound is 31,536,000,000 ms, past the 32-bit range, so positions are parsed as long long;
// --seek and --pause-at values above it are refused.
constexpr long long kMaxMs = 1000LL * 3600 * 24 * 365;  // positions in ms: one year at most

// One --seek option. When the step is due, all its targets are sent to the engine in the same
// poll, in the order given.
struct SeekStep {
    std::vector<long> targets;  // issued back to back
    long long at_ms = -1;       // position that triggers it; -1: right after the first picture
};

// State shared by three threads: the engine's display callback (probe_display), the message thread
// (probe_msg_loop) and the main polling loop in cmd_probe. Cross-thread flags are atomics.
// out_mutex keeps each printed line whole when threads write at once.
struct Probe {
    HvMediaPlayer* mp = nullptr;
    std::mutex out_mutex;
    std::atomic<int> prepared{0};
    std::atomic<int> first_picture{0};
    std::atomic<int> completed{0};
    std::atomic<int> error{0};
    std::atomic<int> seek_completes{0};
    std::atomic<long> frames{0};
    // Monotonic start time in seconds; every t= printed and every wall figure is measured from it.
    double t0 = 0;
    bool decode_only = false;
    bool quiet_frames = false;
    int slow_display_ms = 0;
    double max_lag = 0;       // largest (display time - pts) spread seen, s
    double lag_base = NAN;    // display time - pts of the first picture after each seek
    // Together with last_pts, identifies a picture that the engine hands over again unchanged.
    const void* last_overlay = nullptr;
    double last_pts = NAN;
};

// probe_display and probe_msg_loop get no pointer to their state, so the state lives in this one
// global. That allows one probe per process.
Probe g_probe;

// CLOCK_MONOTONIC does not jump when the wall clock is set, so differences between two calls stay
// meaningful.
double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The least significant byte becomes the first character. The fifth byte ends the string, so the
// result always has four characters.
std::string fourcc_str(uint32_t f) {
    char s[5] = {(char)(f & 0xff), (char)((f >> 8) & 0xff), (char)((f >> 16) & 0xff), (char)((f >> 24) & 0xff), 0};
    return s;
}

std::string overlay_md5(const SDL_VoutOverlay* o) {
    // 32 hex digits plus the terminator, the length of an MD5 digest written in hex.
    char hex[33];
    SDL_VoutOverlay_Md5(o, hex);
    return hex;
}

// Installed as vout->display_overlay, so it runs for every picture hand-off. It numbers the
// picture, updates the lag figure, prints the frame line, and can stall to mimic a slow renderer.
// It returns -1 only for a null overlay.
int probe_display(SDL_Vout*, SDL_VoutOverlay* overlay) {
    Probe& p = g_probe;
    if (!overlay) return -1;
    double t = now_s() - p.t0;
    double pts = hvmp_get_displayed_pts(p.mp);
    // The same overlay pointer with the same pts counts as a re-display. A NaN pts never compares
    // equal, so a picture without a pts is never marked as a repeat.
    bool repeat = overlay == p.last_overlay && pts == p.last_pts;
    p.last_overlay = overlay;
    p.last_pts = pts;
    // A repeat reuses the previous number and does not count. Otherwise fetch_add returns the
    // count before the increment, so the first picture is n=0.
    long n = repeat ? p.frames.load() - 1 : p.frames.fetch_add(1);
    if (!std::isnan(pts)) {
        // Example: the first picture after a seek shows at t=2.0 with pts=1.0, so the base is 1.0.
        // A later picture at t=5.3 with pts=4.0 has lag 1.3 and spread 0.3 s, and the summary
        // prints max_lag_ms=300.0.
        double lag = t - pts;
        if (std::isnan(p.lag_base)) p.lag_base = lag;
        double spread = lag - p.lag_base;
        if (spread > p.max_lag) p.max_lag = spread;
    }
    if (!p.decode_only && !p.quiet_frames) {
        // The hash is taken before the lock, so hashing does not hold up output from the message
        // thread.
        std::string md5 = overlay_md5(overlay);
        std::lock_guard<std::mutex> lock(p.out_mutex);
        std::printf("frame n=%ld pts=%.6f t=%.6f size=%dx%d fmt=%s range=%s md5=%s%s\n", n, pts, t, overlay->w,
                    overlay->h, fourcc_str(overlay->format).c_str(), overlay->full_range ? "full" : "limited",
                    md5.c_str(), repeat ? " repeat=1" : "");
        std::fflush(stdout);
    }
    // Sleeping inside the callback holds up the engine's hand-off, which is what a slow renderer
    // does.
    if (p.slow_display_ms > 0) usleep((useconds_t)p.slow_display_ms * 1000);
    // The main loop starts seeks and pauses only once this is set.
    if (p.first_picture.load() == 0) p.first_picture = 1;
    return 0;
}

// Passed to hvmp_create as the player's message loop. It prints every message, then updates the
// flags the main loop polls. It returns when hvmp_get_msg reports a negative value; a 0 result
// carries no message and is skipped.
int probe_msg_loop(HvMediaPlayer* mp) {
    Probe& p = g_probe;
    for (;;) {
        FFMessage msg;
        // Zeroed so that obj is null when the message carries no object.
        std::memset(&msg, 0, sizeof(msg));
        int r = hvmp_get_msg(mp, &msg, 1);
        if (r < 0) break;
        if (r == 0) continue;
        {
            std::lock_guard<std::mutex> lock(p.out_mutex);
            std::printf("msg what=%d name=%s arg1=%d arg2=%d", msg.what, ffp_msg_name(msg.what), msg.arg1, msg.arg2);
            if (msg.obj) std::printf(" obj=\"%s\"", static_cast<const char*>(msg.obj));
            std::printf(" t=%.6f state=%d\n", now_s() - p.t0, hvmp_get_state(mp));
            std::fflush(stdout);
        }
        switch (msg.what) {
            case FFP_MSG_PREPARED: p.prepared = 1; break;
            case FFP_MSG_COMPLETED: p.completed = 1; break;
            case FFP_MSG_ERROR: p.error = 1; break;
            case FFP_MSG_SEEK_COMPLETE:
                // The main loop compares this count with the index of the next SeekStep. Clearing
                // lag_base makes the next picture the new reference for the lag spread.
                p.seek_completes++;
                p.lag_base = NAN;
                break;
            default: break;
        }
        // The message's resources are freed only after obj has been printed above.
        msg_free_res(&msg);
    }
    return 0;
}

void usage() {
    std::fprintf(stderr,
                 "usage: halvion probe [options] [--] URL|FILE\n"
                 "  --loop N             play N times (0 = endless)\n"
                 "  --seek T[,T2..][@A]  seek to T ms (several targets back to back) once the position\n"
                 "                       reaches A ms (default: after the first picture); repeatable\n"
                 "  --accurate-seek      land on the exact target picture\n"
                 "  --pause-at A:D       pause at position A ms for D ms, then resume\n"
                 "  --wav FILE           capture the sound into a WAV file (default sink: null)\n"
                 "  --volume V           playback volume 0..1\n"
                 "  --max-seconds S      give up after S seconds (default 60), whatever the source\n"
                 "                       is waiting on\n"
                 "  --decode-only        no per-picture output, only the summary\n"
                 "  --quiet-frames       no per-picture lines\n"
                 "  --hw                 ask for hardware (VA-API) decoding\n"
                 "  --slow-display MS    spend MS in every picture hand-off (simulates a slow renderer)\n"
                 "  --opt CAT:KEY=VALUE  engine option; CAT is format, codec, sws, player or swr\n"
                 "  --stop-after-prepared  stop as soon as the medium is prepared\n"
                 "  -v                   engine log on stderr\n"
                 "exit status: 0 completed (or stopped as asked), 1 engine error, time-out or a\n"
                 "video stream that yielded no picture, 2 usage\n");
}

// Returns -1 for an unknown name, which makes --opt print the usage and exit 2.
int category_of(const std::string& s) {
    if (s == "format") return HVMP_OPT_CATEGORY_FORMAT;
    if (s == "codec") return HVMP_OPT_CATEGORY_CODEC;
    if (s == "sws") return HVMP_OPT_CATEGORY_SWS;
    if (s == "player") return HVMP_OPT_CATEGORY_PLAYER;
    if (s == "swr") return HVMP_OPT_CATEGORY_SWR;
    return -1;
}

// User plus system time of the whole process, all threads included. cmd_probe subtracts the value
// taken at start to get cpu_s.
double cpu_seconds() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// Added to --max-seconds for the watchdog. The main loop's own time-out, stop and summary
// therefore get this long first: with the default 60 s, the watchdog fires at 63 s.
constexpr double kStopGraceSeconds = 3.0;

// Ends the process with a time-out report when the run has not finished by its deadline.
class Watchdog {
public:
    // The thread starts at construction. It either sees finish() before the deadline and returns
    // quietly, or prints a time-out summary and ends the process.
    Watchdog(double seconds, const char* url) : url_(url) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds));
        thread_ = std::thread([this, deadline, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            // With the predicate, wait_until returns true only when finished_ was set. Spurious
            // wake-ups go back to waiting.
            if (cv_.wait_until(lock, deadline, [this] { return finished_; })) return;
            {
                // The summary line is printed here because the main thread may be blocked and
                // never reach its own. Taking out_mutex keeps it from splitting another line.
                std::lock_guard<std::mutex> out(g_probe.out_mutex);
                std::printf("summary result=timeout frames=%ld wall_s=%.3f\n", g_probe.frames.load(),
                            now_s() - g_probe.t0);
                std::fflush(stdout);
            }
            std::fprintf(stderr, "halvion probe: %s: no end within %g s; the source is still blocking\n",
                         cliText_escape(url_).c_str(), seconds);
            std::fflush(stderr);
            // _exit skips destructors and atexit handlers, since the blocked player cannot be shut
            // down. That is why stdout and stderr are flushed by hand just above.
            _exit(1);
        });
    }
    ~Watchdog() { finish(); }
    // Calling it a second time is harmless: the join has already happened, so the thread is no
    // longer joinable. cmd_probe calls it, and the destructor calls it again.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    // Points at the argv string, which lives as long as the process.
    const char* url_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace

// Parses the options, picks the audio sink, creates the player with the probe callbacks, then
// polls every 5 ms to drive seeks and the pause until the run ends. It prints the summary and
// returns 0, 1 or 2 as the usage text describes.
int cmd_probe(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    const char* url = nullptr;
    int loop = 1;
    bool accurate = false, hw = false, verbose = false, stop_after_prepared = false;
    const char* wav = nullptr;
    double max_seconds = 60;
    double volume = -1;
    std::vector<SeekStep> seeks;
    long long pause_at = -1, pause_for = 0;
    std::vector<std::pair<int, std::pair<std::string, std::string>>> opts;
    Probe& p = g_probe;

    // After "--" each further argument is the URL, and a second one is a usage error.
    bool options_done = false;
    // Returns 2, so each caller can write return bad_value(...).
    auto bad_value = [](const char* option, const char* value) {
        std::fprintf(stderr, "halvion probe: bad value for %s: '%s'\n", option, cliText_escape(value).c_str());
        return 2;
    };
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (options_done) {
            if (url) {
                usage();
                return 2;
            }
            url = argv[i];
            continue;
        }
        // Takes the option's value by advancing i past it. It returns nullptr when the option is
        // the last argument.
        auto need = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "halvion probe: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        const char* v = nullptr;
        if (a == "--loop") {
            if (!(v = need("--loop"))) return 2;
            // Per the usage text, 0 plays endlessly; the upper bound is 1,000,000 plays.
            if (!cliText_parseInt(v, 0, 1000000, &loop)) return bad_value("--loop", v);
        } else if (a == "--seek") {
            if (!(v = need("--seek"))) return 2;
            SeekStep step;
            // "1000,5000@3000" splits at '@' first, giving at_ms=3000, then at commas, giving
            // targets {1000, 5000}. Without '@', at_ms stays -1.
            std::string s = v;
            size_t at = s.find('@');
            bool ok = true;
            if (at != std::string::npos) {
                ok = cliText_parseInt(s.c_str() + at + 1, 0LL, kMaxMs, &step.at_ms);
                s = s.substr(0, at);
            }
            size_t pos = 0;
            // Bounding with <= also checks the item after a trailing comma.
            while (pos <= s.size()) {
                size_t comma = s.find(',', pos);
                std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                long long target = 0;
                if (!cliText_parseInt(item.c_str(), 0LL, kMaxMs, &target)) ok = false;
                // The target is stored even when parsing failed, but ok=false then rejects the
                // whole option.
                step.targets.push_back(long(target));
                if (comma == std::string::npos) break;
                pos = comma + 1;
            }
            if (!ok || step.targets.empty()) return bad_value("--seek", v);
            seeks.push_back(step);
        } else if (a == "--accurate-seek") {
            accurate = true;
        } else if (a == "--pause-at") {
            if (!(v = need("--pause-at"))) return 2;
            const char* colon = std::strchr(v, ':');
            // "2000:1500" pauses when the position reaches 2000 ms and resumes 1.5 s later. A
            // value without ':' is refused.
            const std::string at = colon ? std::string(v, colon) : std::string();
            if (!colon || !cliText_parseInt(at.c_str(), 0LL, kMaxMs, &pause_at) ||
                !cliText_parseInt(colon + 1, 0LL, kMaxMs, &pause_for))
                return bad_value("--pause-at", v);
        } else if (a == "--wav") {
            if (!(wav = need("--wav"))) return 2;
        } else if (a == "--volume") {
            if (!(v = need("--volume"))) return 2;
            if (!cliText_parseDouble(v, 0, 1, &volume)) return bad_value("--volume", v);
        } else if (a == "--max-seconds") {
            if (!(v = need("--max-seconds"))) return 2;
            if (!cliText_parseDouble(v, 0.001, 1e7, &max_seconds)) return bad_value("--max-seconds", v);
        } else if (a == "--decode-only") {
            p.decode_only = true;
        } else if (a == "--quiet-frames") {
            p.quiet_frames = true;
        } else if (a == "--hw") {
            hw = true;
        } else if (a == "--slow-display") {
            if (!(v = need("--slow-display"))) return 2;
            if (!cliText_parseInt(v, 0, 60000, &p.slow_display_ms)) return bad_value("--slow-display", v);
        } else if (a == "--opt") {
            if (!(v = need("--opt"))) return 2;
            std::string s = v;
            // "codec:threads=4" gives category codec, key "threads" and value "4". The first ':'
            // must come before the first '=', so the value may itself hold ':' or '='.
            size_t colon = s.find(':'), eq = s.find('=');
            if (colon == std::string::npos || eq == std::string::npos || eq < colon ||
                category_of(s.substr(0, colon)) < 0) {
                usage();
                return 2;
            }
            opts.push_back({category_of(s.substr(0, colon)), {s.substr(colon + 1, eq - colon - 1), s.substr(eq + 1)}});
        } else if (a == "--stop-after-prepared") {
            stop_after_prepared = true;
        } else if (a == "-v") {
            verbose = true;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a == "--" && !options_done) {
            options_done = true;
        } else if (!options_done && !a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "halvion probe: unknown option %s\n", cliText_escape(a).c_str());
            usage();
            return 2;
        } else if (!url) {
            url = argv[i];
        } else {
            usage();
            return 2;
        }
    }
    if (!url) {
        usage();
        return 2;
    }

    // The sink is chosen through the environment before the player is created. --wav overrides
    // anything already set; otherwise an existing HALVION_AUDIO_SINK is kept and the default is
    // the null sink.
    if (wav) {
        setenv("HALVION_AUDIO_SINK", "wav", 1);
        setenv("HALVION_AUDIO_WAV", wav, 1);
    } else if (!getenv("HALVION_AUDIO_SINK")) {
        setenv("HALVION_AUDIO_SINK", "null", 1);
    }
    // With SIGPIPE ignored, a closed output pipe makes writes fail instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    hvmp_global_init();
    hvmp_global_set_log_level(verbose ? 3 : 6);
    HvMediaPlayer* mp = hvmp_create(probe_msg_loop);
    if (!mp) {
        std::fprintf(stderr, "halvion probe: cannot create the player\n");
        return 1;
    }
    p.mp = mp;
    SDL_Vout* vout = hvmp_get_vout(mp);
    // Every picture now goes to probe_display instead of a window.
    vout->display_overlay = probe_display;
    // One fixed overlay format, so fmt= and md5= of different runs and media are compared in the
    // same layout.
    hvmp_set_option(mp, HVMP_OPT_CATEGORY_PLAYER, "overlay-format", "fcc-i420");
    if (accurate) hvmp_set_option_int(mp, HVMP_OPT_CATEGORY_PLAYER, "enable-accurate-seek", 1);
    if (hw) hvmp_set_option_int(mp, HVMP_OPT_CATEGORY_PLAYER, "videotoolbox", 1);
    // User options are set after the built-in ones.
    for (auto& o : opts) hvmp_set_option(mp, o.first, o.second.first.c_str(), o.second.second.c_str());
    hvmp_set_loop(mp, loop);

    // The time base is taken just before the watchdog starts, so the watchdog's deadline and every
    // printed t= share one origin.
    p.t0 = now_s();
    double cpu0 = cpu_seconds();
    // The time limit holds whatever the engine is waiting on: a FIFO without a writer blocks
    // in open(), where no interrupt callback reaches. Past the limit and a grace for an
    // orderly stop, the process reports the time-out and leaves.
    Watchdog watchdog(max_seconds + kStopGraceSeconds, url);
    // A local file goes to the engine as a "file:" URL of its absolute path, read as one file
    // whatever its name holds ("a:b.mp4", "pct%d.jpg").
    const std::string source = cliText_ffmpegUrl(url);
    if (!cliText_localPath(url).empty()) hvmp_set_option(mp, HVMP_OPT_CATEGORY_FORMAT, "pattern_type", "none");
    int ret = hvmp_set_data_source(mp, source.c_str());
    if (ret == 0) ret = hvmp_prepare_async(mp);
    // On failure the player is shut down and released before returning; the watchdog's destructor
    // then stops its thread.
    if (ret != 0) {
        std::fprintf(stderr, "halvion probe: prepare failed (%d)\n", ret);
        hvmp_shutdown(mp);
        hvmp_dec_ref(mp);
        return 1;
    }
    // -1 means --volume was not given.
    if (volume >= 0) hvmp_set_playback_volume(mp, (float)volume);

    size_t next_seek = 0;
    bool paused = false, pause_done = false;
    double pause_until = 0;
    bool timed_out = false;
    // Ends on completion or an engine error, at the time limit, or right after preparation with
    // --stop-after-prepared.
    while (!p.completed && !p.error) {
        double t = now_s() - p.t0;
        // This limit sits kStopGraceSeconds below the watchdog's, so a run that is merely slow
        // still ends here with an orderly stop.
        if (t > max_seconds) {
            timed_out = true;
            break;
        }
        if (stop_after_prepared && p.prepared) break;
        // Seeks and the pause wait for preparation and a first picture, so the position they
        // compare against comes from a playing medium.
        if (p.prepared && p.first_picture) {
            long pos = hvmp_get_current_position(mp);
            if (next_seek < seeks.size()) {
                const SeekStep& s = seeks[next_seek];
                // at_ms of -1 means the step is due at once.
                bool due = s.at_ms < 0 ? true : pos >= s.at_ms;
                // Later steps wait for the previous seek to complete.
                if (due && p.seek_completes.load() >= (int)next_seek) {
                    for (long target : s.targets) {
                        {
                            std::lock_guard<std::mutex> lock(p.out_mutex);
                            std::printf("seek target=%ld pos=%ld t=%.6f\n", target, pos, t);
                            std::fflush(stdout);
                        }
                        hvmp_seek_to(mp, target);
                    }
                    next_seek++;
                }
            }
            // pause_done makes the pause happen once; after the resume the position may pass
            // pause_at again without a second pause.
            if (pause_at >= 0 && !pause_done && !paused && pos >= pause_at) {
                hvmp_pause(mp);
                paused = true;
                pause_until = t + pause_for / 1000.0;
                std::lock_guard<std::mutex> lock(p.out_mutex);
                std::printf("pause pos=%ld t=%.6f\n", pos, t);
                std::fflush(stdout);
            } else if (paused && t >= pause_until) {
                hvmp_start(mp);
                paused = false;
                pause_done = true;
                std::lock_guard<std::mutex> lock(p.out_mutex);
                std::printf("resume pos=%ld t=%.6f\n", pos, t);
                std::fflush(stdout);
            }
        }
        usleep(5000);
    }
    // Statistics are read before hvmp_stop and hvmp_shutdown, while the player still holds its
    // streams.
    long duration = hvmp_get_duration(mp);
    long position = hvmp_get_current_position(mp);
    int64_t dropped = hvmp_get_property_int64(mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    int64_t shown = hvmp_get_property_int64(mp, FFP_PROP_INT64_SHOWN_FRAMES, 0);
    int64_t vdec = hvmp_get_property_int64(mp, FFP_PROP_INT64_VIDEO_DECODER, 0);
    // The strings stay empty when the medium has no stream of that kind, which the exit check
    // below relies on.
    char vcodec[128] = "", acodec[128] = "";
    hvmp_get_video_codec_info(mp, vcodec, sizeof(vcodec));
    hvmp_get_audio_codec_info(mp, acodec, sizeof(acodec));

    // stop_ms measures stop plus shutdown, showing how long tearing down the engine takes.
    double t_stop = now_s();
    hvmp_stop(mp);
    hvmp_shutdown(mp);
    double stop_ms = (now_s() - t_stop) * 1000.0;
    double cpu = cpu_seconds() - cpu0;
    double wall = now_s() - p.t0;
    long frames = p.frames.load();
    {
        std::lock_guard<std::mutex> lock(p.out_mutex);
        // The result is chosen in this order: error, then completed, then timeout; anything else,
        // such as --stop-after-prepared, reports "stopped".
        std::printf("summary result=%s frames=%ld shown=%" PRId64 " dropped=%" PRId64
                    " duration_ms=%ld position_ms=%ld wall_s=%.3f cpu_s=%.3f cpu_ms_per_frame=%.3f max_lag_ms=%.1f "
                    "stop_ms=%.1f video_decoder=%" PRId64 " vcodec=\"%s\" acodec=\"%s\"\n",
                    p.error ? "error" : (p.completed ? "completed" : (timed_out ? "timeout" : "stopped")), frames,
                    shown, dropped, duration, position, wall, cpu, frames > 0 ? cpu * 1000.0 / frames : 0.0,
                    p.max_lag * 1000.0, stop_ms, vdec, vcodec, acodec);
        std::fflush(stdout);
    }
    // The watchdog is finished only after the player is released, so a hang while tearing down
    // still ends in a time-out.
    hvmp_dec_ref(mp);
    watchdog.finish();
    const std::string name = cliText_escape(url);
    // The reason comes from cliDiagnose_sourceOr, with the given text as the fallback.
    if (p.error) {
        const std::string why =
            cliDiagnose_sourceOr(url, "cannot be played: no stream that can be decoded, or damaged data");
        std::fprintf(stderr, "halvion probe: %s: %s\n", name.c_str(), why.c_str());
        return 1;
    }
    if (timed_out) {
        std::fprintf(stderr, "halvion probe: %s: time limit of %g s reached%s\n", name.c_str(), max_seconds,
                     p.prepared ? "" : " before the source delivered a playable stream");
        return 1;
    }
    // Playing to the end is a success only when something was decoded: a picture from a
    // video stream, or sound from a medium that has only sound.
    if (p.completed && frames == 0 && (vcodec[0] || !acodec[0])) {
        std::fprintf(stderr, "halvion probe: %s: %s\n", name.c_str(),
                     vcodec[0] ? "the video stream yielded no picture" : "nothing could be decoded");
        return 1;
    }
    return 0;
}
