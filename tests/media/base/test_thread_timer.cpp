/*
 * Tests the SDL-style thread, mutex, condition and timer helpers against the real system. Threads
 * are created with names, and their return status is collected through SDL_WaitThread. Priorities
 * are read back from the scheduler on a helper std::thread, so the main thread's policy is
 * untouched. Condition waits are timed with SDL_GetTickHRus and woken by a second thread that sets
 * a flag under the mutex. The speed samplers and the profiler are fed across SDL_Delay pauses, so
 * every timing bound leaves room for scheduling delays.
 */
#include "media/sdl/sdl_mutex.h"
#include "media/sdl/sdl_thread.h"
#include "media/sdl/sdl_timer.h"

#include <gtest/gtest.h>

#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <string>
#include <thread>

namespace {

// Filled by name_probe on the new thread: seen gets the name the system reports, and value becomes
// the thread's return status.
struct NameProbe {
    char seen[64];
    int value;
};

int name_probe(void *arg)
{
    NameProbe *p = (NameProbe *)arg;
    // The name is read from inside the thread, so it shows what the system stored rather than what
    // SDL_Thread kept.
    pthread_getname_np(pthread_self(), p->seen, sizeof(p->seen));
    return p->value;
}

TEST(SdlThread, NamesAreKeptAndTruncatedForTheSystem)
{
    // The system keeps 15 characters; a longer name is kept as a prefix rather than lost.
    const char *names[] = {"ff_read", "ff_msg_loop", "ff_video_dec", "ff_subtitle_dec", "ff_audio_decoder_thread"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        struct {
            const char *name;
        } c = {name};
        NameProbe probe = {{0}, 42};
        SDL_Thread th;
        // Creation returns the passed SDL_Thread on success. th.name keeps the full name; only the
        // system's copy is shortened.
        ASSERT_EQ(SDL_CreateThreadEx(&th, name_probe, &probe, c.name), &th);
        EXPECT_STREQ(th.name, c.name);
        int status = -1;
        SDL_WaitThread(&th, &status);
        EXPECT_EQ(status, 42);
        // The system name must be the first 15 characters. For example, "ff_audio_decoder_thread"
        // reads back as "ff_audio_decode", while "ff_subtitle_dec" is exactly 15 and is kept
        // whole.
        EXPECT_EQ(std::string(probe.seen), std::string(c.name).substr(0, 15));
        SDL_WaitThread(&th, &status);  // a second join is ignored
    }
    SDL_Thread th;
    // A null entry function or a null thread object makes creation return null.
    EXPECT_EQ(SDL_CreateThreadEx(&th, nullptr, nullptr, "x"), nullptr);
    EXPECT_EQ(SDL_CreateThreadEx(nullptr, name_probe, nullptr, "x"), nullptr);
}

TEST(SdlThread, PriorityOnTheCallingThread)
{
    // Each level lands on its place in the range of the thread's own policy, read back from
    // the scheduler. Under the default policy that range is one value; under round-robin it
    // is 1..99, so there every level can be told apart. Run on a thread of its own, so that
    // the test's main thread keeps its policy.
    struct Level {
        SDL_ThreadPriority level;
        const char *name;
    };
    const Level levels[] = {{SDL_THREAD_PRIORITY_LOW, "low"},
                            {SDL_THREAD_PRIORITY_NORMAL, "normal"},
                            {SDL_THREAD_PRIORITY_HIGH, "high"}};
    for (int policy : {SCHED_OTHER, SCHED_RR}) {
        SCOPED_TRACE(policy == SCHED_RR ? "round-robin" : "default");
        // Runs on its own std::thread so the policy change stays off the main thread; an ASSERT
        // inside the lambda only returns from the lambda.
        std::thread t([&] {
            sched_param start{};
            // Sets the policy at its minimum priority first, so SDL_SetThreadPriority then works
            // within that policy's range.
            start.sched_priority = sched_get_priority_min(policy);
            const int rc = pthread_setschedparam(pthread_self(), policy, &start);
            if (rc != 0) {
                // Real-time policies need CAP_SYS_NICE; without it only the default is checked.
                EXPECT_EQ(policy, SCHED_RR) << strerror(rc);
                return;
            }
            const int lo = sched_get_priority_min(policy), hi = sched_get_priority_max(policy);
            for (const Level &l : levels) {
                SCOPED_TRACE(l.name);
                EXPECT_EQ(SDL_SetThreadPriority(l.level), 0);
                int got_policy = -1;
                sched_param got{};
                ASSERT_EQ(pthread_getschedparam(pthread_self(), &got_policy, &got), 0);
                EXPECT_EQ(got_policy, policy);
                // LOW expects the minimum, HIGH the maximum and NORMAL the integer midpoint. Under
                // SCHED_RR (1..99) that is 1, 99 and 1 + 98/2 = 50, while SCHED_OTHER's single
                // value 0 gives 0 for all three.
                const int want = l.level == SDL_THREAD_PRIORITY_LOW ? lo
                                 : l.level == SDL_THREAD_PRIORITY_HIGH ? hi
                                                                      : lo + (hi - lo) / 2;
                EXPECT_EQ(got.sched_priority, want);
            }
            if (policy == SCHED_RR) {
                // Low to high is a real change here.
                EXPECT_LT(lo, hi);
            }
        });
        // Joined before the next policy, so the two runs never overlap.
        t.join();
    }
}

TEST(SdlCond, TimedWaitTimesOutAfterTheFullTime)
{
    SDL_mutex *m = SDL_CreateMutex();
    SDL_cond *c = SDL_CreateCond();
    ASSERT_TRUE(m && c);
    // 1500 ms: the sub-second part must carry into the seconds of the deadline.
    for (Uint32 ms : {20u, 999u, 1500u}) {
        SCOPED_TRACE(ms);
        SDL_LockMutex(m);
        Uint64 t0 = SDL_GetTickHRus();
        // Nothing signals c, so each wait must end by timeout and hold the mutex again on return.
        int rc = SDL_CondWaitTimeout(c, m, ms);
        Uint64 elapsed_ms = (SDL_GetTickHRus() - t0) / 1000;
        SDL_UnlockMutex(m);
        EXPECT_EQ(rc, SDL_MUTEX_TIMEDOUT);
        // Microseconds divided by 1000 truncate to whole milliseconds, so the lower bound allows 1
        // ms of rounding. The upper bound of ms + 800 allows for scheduling delays.
        EXPECT_GE(elapsed_ms, ms - 1);
        EXPECT_LT(elapsed_ms, ms + 800);
    }
    SDL_DestroyCond(c);
    SDL_DestroyMutex(m);
}

// Shared between the test and set_flag_later. set is written and read only under m, and c is
// signalled after set is written; delay_ms is how long the helper sleeps first.
struct Flag {
    SDL_mutex *m;
    SDL_cond *c;
    int set;
    Uint32 delay_ms;
};

// Sleeps, then sets the flag and signals while holding the mutex, so the waiter cannot miss the
// change between checking set and starting to wait.
int set_flag_later(void *arg)
{
    Flag *f = (Flag *)arg;
    SDL_Delay(f->delay_ms);
    SDL_LockMutex(f->m);
    f->set = 1;
    SDL_CondSignal(f->c);
    SDL_UnlockMutex(f->m);
    return 0;
}

TEST(SdlCond, SignalWakesTimedAndUntimedWaiters)
{
    for (bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "timed" : "untimed");
        Flag f = {SDL_CreateMutex(), SDL_CreateCond(), 0, 100};
        SDL_Thread th;
        Uint64 t0 = SDL_GetTickHR();
        ASSERT_NE(SDL_CreateThreadEx(&th, set_flag_later, &f, "signaller"), nullptr);
        SDL_LockMutex(f.m);
        int rc = 0;
        // set is checked again after every wake, so a spurious wake-up simply waits again. In the
        // timed case a 5 s timeout becomes rc = -2, which ends the loop and fails the rc check.
        while (!f.set && rc >= 0) {
            if (timed)
                rc = SDL_CondWaitTimeout(f.c, f.m, 5000) == SDL_MUTEX_TIMEDOUT ? -2 : 0;
            else
                rc = SDL_CondWait(f.c, f.m);
        }
        SDL_UnlockMutex(f.m);
        Uint64 elapsed = SDL_GetTickHR() - t0;
        SDL_WaitThread(&th, nullptr);
        EXPECT_EQ(f.set, 1);
        EXPECT_EQ(rc, 0);
        // The helper sleeps 100 ms before signalling, so a wake below 90 would mean the waiter
        // returned before the signal.
        EXPECT_GE(elapsed, 90u);
        EXPECT_LT(elapsed, 2000u);
        SDL_DestroyCond(f.c);
        SDL_DestroyMutex(f.m);
    }
}

TEST(SdlCond, NullObjectsAreErrors)
{
    SDL_mutex *m = SDL_CreateMutex();
    EXPECT_EQ(SDL_CondWaitTimeout(nullptr, m, 10), -1);
    EXPECT_EQ(SDL_CondWait(nullptr, m), -1);
    EXPECT_EQ(SDL_LockMutex(nullptr), -1);
    EXPECT_EQ(SDL_UnlockMutex(nullptr), -1);
    EXPECT_EQ(SDL_CondSignal(nullptr), -1);
    EXPECT_EQ(SDL_CondBroadcast(nullptr), -1);
    SDL_DestroyCond(nullptr);
    SDL_DestroyMutex(nullptr);
    // SDL_DestroyMutexP destroys the mutex and also sets the caller's pointer to null.
    SDL_DestroyMutexP(&m);
    EXPECT_EQ(m, nullptr);
}

TEST(SdlTimer, DelayAndMonotonicTicks)
{
    Uint64 t0 = SDL_GetTickHRus();
    SDL_Delay(120);
    Uint64 t1 = SDL_GetTickHRus();
    // 120 ms is 120000 µs; the 600000 µs upper bound tolerates a loaded machine.
    EXPECT_GE(t1 - t0, 120000u);
    EXPECT_LT(t1 - t0, 600000u);
    Uint64 prev = SDL_GetTickHR();
    // 10000 back-to-back reads must never go backwards.
    for (int i = 0; i < 10000; i++) {
        Uint64 now = SDL_GetTickHR();
        ASSERT_GE(now, prev);
        prev = now;
    }
}

TEST(SdlSpeedSampler, RateOverTheLastTenEvents)
{
    SDL_SpeedSampler s;
    SDL_SpeedSamplerReset(&s);
    // With fewer than two events there is no interval, so the rate is 0.
    EXPECT_EQ(SDL_SpeedSamplerAdd(&s, 0, "t"), 0.0f);  // fewer than 2 events
    float rate = 0;
    for (int i = 0; i < 12; i++) {
        SDL_Delay(20);
        rate = SDL_SpeedSamplerAdd(&s, 1, "sampler test");
    }
    // 20 ms apart plus scheduling delays: at most 50 per second.
    EXPECT_GT(rate, 10.0f);
    // Sleeps only lengthen the intervals and lower the rate, so 20 ms spacing caps it near 50 per
    // second; 0.5 of slack is allowed above that.
    EXPECT_LE(rate, 50.5f);
}

TEST(SdlSpeedSampler, BurstsWithinOneTickNeverDivideByZero)
{
    SDL_SpeedSampler s;
    SDL_SpeedSamplerReset(&s);
    for (int i = 0; i < 1000; i++) {
        // Events in a tight loop can share one tick, so a zero interval must still give a finite,
        // non-negative rate.
        float rate = SDL_SpeedSamplerAdd(&s, 0, "burst");
        ASSERT_TRUE(std::isfinite(rate)) << i;
        ASSERT_GE(rate, 0.0f);
    }
    SDL_SpeedSampler zeroed;
    memset(&zeroed, 0, sizeof(zeroed));  // never reset: capacity 0
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(std::isfinite(SDL_SpeedSamplerAdd(&zeroed, 0, "zeroed")));
    // A null sampler gives 0.
    EXPECT_EQ(SDL_SpeedSamplerAdd(nullptr, 0, "null"), 0.0f);
}

TEST(SdlSpeedSampler2, BytesPerSecondOverAWindow)
{
    SDL_SpeedSampler2 s;
    // A window of 300 ms.
    SDL_SpeedSampler2Reset(&s, 300);
    EXPECT_EQ(SDL_SpeedSampler2GetSpeed(&s), 0);
    Sint64 speed = 0;
    for (int i = 0; i < 10; i++) {
        SDL_Delay(20);
        speed = SDL_SpeedSampler2Add(&s, 10000);  // 10 kB per 20 ms = 500 kB/s
    }
    EXPECT_GT(speed, 100000);
    // Sleeps only lower the rate; the upper bound allows 4% over the nominal 500000 bytes/s.
    EXPECT_LE(speed, 520000);
    // While the window is still live, GetSpeed returns the speed computed by the last Add.
    EXPECT_EQ(SDL_SpeedSampler2GetSpeed(&s), speed);
    SDL_Delay(320);
    EXPECT_EQ(SDL_SpeedSampler2GetSpeed(&s), 0);  // nothing added for a whole window
    // After the gap the window restarts from this sample alone.
    speed = SDL_SpeedSampler2Add(&s, 3000);
    // A lone sample after the gap is spread over the whole 300 ms window: 3000 * 1000 / 300 =
    // 10000 bytes/s.
    EXPECT_EQ(speed, 3000 * 1000 / 300);
    // Many samples within one millisecond: no division by zero.
    SDL_SpeedSampler2Reset(&s, 100);
    for (int i = 0; i < 1000; i++)
        SDL_SpeedSampler2Add(&s, 1);
    EXPECT_GE(SDL_SpeedSampler2GetSpeed(&s), 0);
    SDL_SpeedSampler2 zeroed;
    memset(&zeroed, 0, sizeof(zeroed));
    // A sampler zeroed by memset has a window of 0 and must still give a non-negative speed.
    EXPECT_GE(SDL_SpeedSampler2Add(&zeroed, 5), 0);
}

TEST(SdlProfiler, AveragesAndDefaultsToThreeSamples)
{
    SDL_Profiler p;
    // A negative sample count falls back to 3.
    SDL_ProfilerReset(&p, -1);
    EXPECT_EQ(p.max_sample, 3);
    for (int i = 0; i < 5; i++) {
        SDL_ProfilerBegin(&p);
        SDL_Delay(10);
        // Each timed section sleeps 10 ms, so End must return at least 10.
        EXPECT_GE(SDL_ProfilerEnd(&p), 10);
    }
    EXPECT_EQ(p.total_counter, 5);
    // total_counter counts all five runs, while sample_counter stays within the 3-sample limit.
    EXPECT_LE(p.sample_counter, 3);
    EXPECT_GE(p.average_elapsed, 10);
}

}  // namespace
