// The sound output through PulseAudio: the test starts a private sound server with a null
// sink, plays a sine through the output, records the sink's monitor with parec and measures
// what was heard. Skipped only when no PulseAudio server can be started on this machine.
#include "audio_signal.h"

#include "media/sdl/sdl_aout.h"
#include "media/sdl/sdl_aout_linux.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace {

pid_t spawn(const std::vector<std::string> &args, const std::string &stdout_path, const std::string &stderr_path)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Ends a child we started: politely, then firmly; always reaped.
void stop_child(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 60; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        SDL_Delay(50);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool child_alive(pid_t pid)
{
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

// The pulseaudio process runs under timeout(1): the server is timeout's only child.
pid_t only_child(pid_t parent)
{
    std::string path = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    std::vector<uint8_t> text = read_bytes(path);
    std::string s(text.begin(), text.end());
    return s.empty() ? -1 : (pid_t)atoi(s.c_str());
}

// 'T' once a SIGSTOP took effect.
char process_state(pid_t pid)
{
    std::vector<uint8_t> text = read_bytes("/proc/" + std::to_string(pid) + "/stat");
    std::string s(text.begin(), text.end());
    size_t paren = s.rfind(')');
    return paren != std::string::npos && paren + 2 < s.size() ? s[paren + 2] : '?';
}

bool stop_process(pid_t pid)
{
    if (pid <= 0 || kill(pid, SIGSTOP) != 0)
        return false;
    for (int i = 0; i < 100; i++) {
        if (process_state(pid) == 'T')
            return true;
        SDL_Delay(10);
    }
    return false;
}

void restore_env(const char *name, const std::string &value, bool had)
{
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

class PrivatePulse : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/hv-pulse-XXXXXX";
        const char *d = mkdtemp(templ);
        ASSERT_NE(d, nullptr);
        dir_ = d;
        socket_ = dir_ + "/native";
        server_ = "unix:" + socket_;

        for (const char *name : {"XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_SERVER", "HOME"}) {
            const char *v = getenv(name);
            saved_.push_back({name, v ? v : "", v != nullptr});
        }
        // The daemon and every client keep their state in the private folder.
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
        setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);

        // Under timeout(1) so that even a crashed test leaves no server behind for long.
        daemon_ = spawn({"timeout", "-k", "5", "120", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                         "--disable-shm=yes", "--load=module-null-sink sink_name=hvtest rate=44100 channels=2",
                         "--load=module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
                         "--log-target=stderr"},
                        "/dev/null", dir_ + "/pulseaudio.log");
        if (daemon_ <= 0 || access("/usr/bin/pulseaudio", X_OK) != 0) {
            skip_reason_ = "pulseaudio cannot be started (not installed?)";
            return;
        }
        bool ready = false;
        for (int i = 0; i < 100 && child_alive(daemon_); i++) {
            struct stat st;
            if (stat(socket_.c_str(), &st) == 0) {
                std::string cmd = "pactl -s " + server_ + " info > /dev/null 2>&1";
                if (system(cmd.c_str()) == 0) {
                    ready = true;
                    break;
                }
            }
            SDL_Delay(100);
        }
        if (!ready) {
            std::vector<uint8_t> log = read_bytes(dir_ + "/pulseaudio.log");
            skip_reason_ = "pulseaudio did not start: " + std::string(log.begin(), log.end());
            return;
        }
        setenv("PULSE_SERVER", server_.c_str(), 1);
    }

    void TearDown() override
    {
        if (stopped_server_ > 0)
            kill(stopped_server_, SIGCONT);
        stop_child(recorder_);
        stop_child(daemon_);
        for (const Saved &s : saved_)
            restore_env(s.name, s.value, s.had);
        if (!dir_.empty() && !HasFailure()) {
            std::string cmd = "rm -rf '" + dir_ + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }

    bool start_recorder()
    {
        capture_ = dir_ + "/capture.raw";
        recorder_ = spawn({"timeout", "-k", "5", "60", "parec", "-s", server_, "-d", "hvtest.monitor", "--format=s16le", "--rate=44100",
                           "--channels=2", "--raw", "--latency-msec=100"},
                          capture_, dir_ + "/parec.log");
        // Recording has begun once the monitor's (silent) samples arrive.
        for (int i = 0; i < 100 && child_alive(recorder_); i++) {
            struct stat st;
            if (stat(capture_.c_str(), &st) == 0 && st.st_size > 0)
                return true;
            SDL_Delay(50);
        }
        return false;
    }

    void stop_recorder()
    {
        stop_child(recorder_);
        recorder_ = -1;
    }

    struct Saved {
        const char *name;
        std::string value;
        bool had;
    };
    std::vector<Saved> saved_;
    std::string dir_, socket_, server_, capture_, skip_reason_;
    pid_t daemon_ = -1;
    pid_t recorder_ = -1;
    pid_t stopped_server_ = -1;  // continued in TearDown

    // Freezes the server: its socket stays open and connected, but it answers nothing and
    // consumes nothing.
    bool freeze_server()
    {
        pid_t server = only_child(daemon_);
        if (!stop_process(server))
            return false;
        stopped_server_ = server;
        return true;
    }
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST_F(PrivatePulse, SineIsHeardWithItsLevelFrequencyPauseAndVolume)
{
    if (!skip_reason_.empty())
        GTEST_SKIP() << skip_reason_;
    ASSERT_TRUE(start_recorder());

    SDL_Aout *aout = SDL_AoutLinux_CreateWithSink("pulse", nullptr);
    ASSERT_NE(aout, nullptr);
    SineSource src;
    SDL_AudioSpec desired = engine_spec(&src, SDL_AoutGetAudioPerSecondCallBacks(aout));
    SDL_AudioSpec obtained;
    ASSERT_EQ(SDL_AoutOpenAudio(aout, &desired, &obtained), 0);
    ASSERT_STREQ(SDL_AoutLinux_GetSinkName(aout), "pulse");

    SDL_Delay(1000);  // full level
    double latency = SDL_AoutGetLatencySeconds(aout);
    EXPECT_GT(latency, 0.0);
    EXPECT_LT(latency, 1.0);
    SDL_AoutSetPlaybackVolume(aout, 0.5f);
    SDL_Delay(1000);  // half level
    SDL_AoutPauseAudio(aout, 1);
    SDL_Delay(50);
    int calls_at_pause = src.calls.load();
    SDL_Delay(1000);  // paused
    EXPECT_EQ(src.calls.load(), calls_at_pause);
    SDL_AoutPauseAudio(aout, 0);
    SDL_Delay(800);  // half level again
    SDL_AoutFree(aout);
    SDL_Delay(1000);
    stop_recorder();

    Pcm pcm;
    ASSERT_TRUE(read_raw_s16(capture_, 44100, 2, &pcm));
    std::vector<double> levels = window_levels(pcm, 0);
    const double full = 0.5 / sqrt(2.0);
    // Windows by level: L full, Q half, S silent; the rest are transitions.
    std::string classes;
    std::vector<double> loud, quiet;
    for (double l : levels) {
        if (fabs(l - full) < 0.03) {
            classes += 'L';
            loud.push_back(l);
        } else if (fabs(l - full / 2) < 0.03) {
            classes += 'Q';
            quiet.push_back(l);
        } else if (l < 0.003) {
            classes += 'S';
        } else {
            classes += '?';
        }
    }
    // A window that straddles a change can take any level: only runs of 3 or more count.
    for (size_t i = 0; i < classes.size();) {
        size_t j = i;
        while (j < classes.size() && classes[j] == classes[i])
            j++;
        if (j - i < 3 && (classes[i] == 'L' || classes[i] == 'Q'))
            for (size_t k = i; k < j; k++)
                classes[k] = '?';
        i = j;
    }
    loud.clear();
    quiet.clear();
    for (size_t i = 0; i < classes.size(); i++) {
        if (classes[i] == 'L')
            loud.push_back(levels[i]);
        else if (classes[i] == 'Q')
            quiet.push_back(levels[i]);
    }
    SCOPED_TRACE(classes);
    // A loaded machine may starve the player now and then (the server then plays silence), so
    // the checks rely on levels, pitch and order rather than on exact durations.
    size_t first_loud = classes.find('L');
    size_t first_quiet = classes.find('Q');
    size_t last_quiet = classes.rfind('Q');
    ASSERT_NE(first_loud, std::string::npos);
    ASSERT_NE(first_quiet, std::string::npos);
    EXPECT_LT(first_loud, first_quiet);
    EXPECT_LT(classes.rfind('L'), first_quiet);
    EXPECT_GE(loud.size(), 10u);
    EXPECT_GE(quiet.size(), 20u);
    EXPECT_NEAR(median(quiet) / median(loud), 0.5, 0.02);

    // The pause: a silent run between the half-level stretches at least as long as the pause
    // minus what the server still held when it began.
    size_t longest = 0, run = 0;
    for (size_t i = first_quiet; i <= last_quiet; i++) {
        run = classes[i] == 'S' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 30u);  // >= 0.6 s

    // The pitch of what was heard, over the longest full-level run.
    size_t best_start = first_loud, best_len = 0;
    for (size_t i = 0; i < classes.size();) {
        size_t j = i;
        while (j < classes.size() && classes[j] == 'L')
            j++;
        if (j - i > best_len) {
            best_len = j - i;
            best_start = i;
        }
        i = j > i ? j : i + 1;
    }
    ASSERT_GE(best_len, 5u);
    size_t window = (size_t)(0.02 * pcm.rate);
    for (int ch = 0; ch < 2; ch++)
        EXPECT_NEAR(zero_crossing_frequency(pcm, ch, best_start * window, best_len * window), 1000.0, 3.0);
}

// A server that stays connected but stops consuming must not hold the output: the pull thread
// blocks on it, but every control returns and closing ends within a bound. Table: the state the
// output is in when it is closed.
TEST_F(PrivatePulse, FrozenServerDoesNotHoldTheOutput)
{
    if (!skip_reason_.empty())
        GTEST_SKIP() << skip_reason_;
    struct Case {
        const char *name;
        bool pause_and_flush;  // paused and flushed while the server is frozen
    };
    const Case cases[] = {{"playing", false}, {"paused and flushed", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Aout *aout = SDL_AoutLinux_CreateWithSink("pulse", nullptr);
        ASSERT_NE(aout, nullptr);
        SineSource src;
        SDL_AudioSpec desired = engine_spec(&src, SDL_AoutGetAudioPerSecondCallBacks(aout));
        SDL_AudioSpec obtained;
        ASSERT_EQ(SDL_AoutOpenAudio(aout, &desired, &obtained), 0);
        ASSERT_STREQ(SDL_AoutLinux_GetSinkName(aout), "pulse");
        // A freshly started server may take a second or two before it consumes.
        for (int i = 0; i < 100 && src.calls.load() < 5; i++)
            SDL_Delay(50);
        ASSERT_GE(src.calls.load(), 5);

        ASSERT_TRUE(freeze_server());
        // Long enough for the server's buffer to fill and the pull thread to stall.
        SDL_Delay(800);
        int calls_frozen = src.calls.load();
        SDL_Delay(300);
        EXPECT_LE(src.calls.load(), calls_frozen + 1) << "the frozen server should pace the pull thread";
        EXPECT_LT(SDL_AoutGetLatencySeconds(aout), 2.0);

        if (c.pause_and_flush) {
            Uint64 t0 = SDL_GetTickHR();
            SDL_AoutPauseAudio(aout, 1);
            SDL_AoutFlushAudio(aout);
            SDL_AoutPauseAudio(aout, 0);
            SDL_AoutPauseAudio(aout, 1);
            EXPECT_LT(SDL_GetTickHR() - t0, 500u);
        }

        Uint64 t0 = SDL_GetTickHR();
        SDL_AoutFree(aout);
        Uint64 took = SDL_GetTickHR() - t0;
        EXPECT_LT(took, 2000u) << "closing waited " << took << " ms for the frozen server";

        kill(stopped_server_, SIGCONT);
        stopped_server_ = -1;
        // The server is still usable afterwards (the cut concerned this client only).
        std::string cmd = "pactl -s " + server_ + " info > /dev/null 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
}

// A server that accepts the connection but never answers: opening gives up after a bounded
// time and the output plays through the null sink instead.
TEST_F(PrivatePulse, FrozenServerAtOpenFallsBackToTheNullSink)
{
    if (!skip_reason_.empty())
        GTEST_SKIP() << skip_reason_;
    ASSERT_TRUE(freeze_server());
    SDL_Aout *aout = SDL_AoutLinux_CreateWithSink("pulse", nullptr);
    ASSERT_NE(aout, nullptr);
    SineSource src;
    SDL_AudioSpec desired = engine_spec(&src, SDL_AoutGetAudioPerSecondCallBacks(aout));
    SDL_AudioSpec obtained;
    Uint64 t0 = SDL_GetTickHR();
    ASSERT_EQ(SDL_AoutOpenAudio(aout, &desired, &obtained), 0);
    Uint64 took = SDL_GetTickHR() - t0;
    EXPECT_LT(took, 8000u);
    EXPECT_STREQ(SDL_AoutLinux_GetSinkName(aout), "null");
    SDL_Delay(300);
    EXPECT_GT(src.calls.load(), 0);
    t0 = SDL_GetTickHR();
    SDL_AoutFree(aout);
    EXPECT_LT(SDL_GetTickHR() - t0, 2000u);
}

}  // namespace
