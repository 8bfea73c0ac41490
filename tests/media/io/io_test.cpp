// The engine's I/O layers against an HTTP server the test starts on 127.0.0.1 (byte ranges,
// request and byte counts, connections dropped or stalled on demand): read-ahead, URL hooks
// with consented reconnects, long URLs, the disk cache and its map file.
#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "../core/engine_test_util.h"
#include "media/io/hvio.h"
#include "media/io/hvio_engine.h"
#include "media/msg/ff_ffmsg.h"
#include "media/player/ff_engine.h"

using namespace enginetest;

namespace {

// The Range server on 127.0.0.1 with its request counters; stopped on destruction.
class Server {
public:
    // Each Server gets its own stats file, named from a process-wide counter that is bumped before
    // use, so the first is stats-1. The extra arguments go after the fixed ones, for example
    // {"--stall-after", "200000"}. The tests check port() > 0 before using the server.
    explicit Server(const std::vector<std::string>& extra = {}) {
        stats_ = dir() + "/stats-" + std::to_string(++counter_);
        std::vector<std::string> args = {"python3", HALVION_IO_TEST_SERVER, "--root", clip_dir(), "--stats", stats_,
                                         "--lifetime", "100"};
        args.insert(args.end(), extra.begin(), extra.end());
        process_ = std::make_unique<PortServer>(args);
        port_ = process_->port();
    }
    int port() const { return port_; }
    // The server's root is clip_dir(), so path must be relative to it, as rel() produces.
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    // Counters the server wrote last: requests, body_bytes, stalled, drops, last_range_start.
    std::map<std::string, int64_t> stats() const {
        // Reads whitespace-separated "key value" pairs until the first pair that does not parse. A
        // missing file gives an empty map, and because callers index the returned copy with
        // operator[], a key that is absent reads as 0.
        std::map<std::string, int64_t> s;
        std::ifstream in(stats_);
        std::string k;
        int64_t v;
        while (in >> k >> v) s[k] = v;
        return s;
    }
    static std::string dir() {
        // Built once per process: io-<pid> under clip_dir(), so test processes sharing the clip
        // directory keep their data, stats and cache files apart. mkdir's result is ignored, so an
        // existing directory is fine.
        static std::string d;
        if (d.empty()) {
            d = clip_dir() + "/io-" + std::to_string(getpid());
            mkdir(d.c_str(), 0755);
        }
        return d;
    }

private:
    static int counter_;
    std::string stats_;
    std::unique_ptr<PortServer> process_;
    int port_ = 0;
};
int Server::counter_ = 0;

// Precondition: path lies under clip_dir() followed by a slash. Example: with clip_dir() "/c",
// "/c/io-42/data.bin" becomes "io-42/data.bin", which is the path the server is asked for.
std::string rel(const std::string& path) { return path.substr(clip_dir().size() + 1); }

// Deterministic bytes (no repeating period a wrong offset could hide in).
std::string make_bytes(size_t n) {
    std::string s(n, '\0');
    // A linear congruential step mod 2^32. Each byte takes bits 16 to 23 of x. Bit 23 repeats only
    // every 2^24 steps, so the 3000000-byte file has no period, and a read from a wrong offset
    // cannot match by chance.
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = Server::dir() + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the path is returned. An existing file is overwritten.
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
    return path;
}

const std::string& data_bytes() {
    // Built on first use and kept for the process. Every test compares against these same 3000000
    // bytes.
    static std::string d = make_bytes(3000000);
    return d;
}
std::string data_file() {
    // Written once per process, into Server::dir(), so the server can serve it.
    static std::string p = write_file("data.bin", data_bytes());
    return p;
}

bool wait_until(const std::function<bool()>& pred, double seconds) {
    // Polls every 20 ms. The predicate is always tried before the deadline is checked, so a
    // condition that already holds returns true at once.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Reads len bytes at pos through FFmpeg's buffered I/O; fewer at the end.
std::string read_at(AVIOContext* pb, int64_t pos, int len, int* err = nullptr) {
    std::string out;
    // On a failed seek, nothing is read and *err gets the seek's code. Otherwise *err is set only
    // when a read returns 0 or less, and is left alone when all len bytes arrive. Example: pos
    // 2999000 and len 5000 on the 3000000-byte file return 1000 bytes, and *err gets avio_read's
    // end code.
    int64_t r = avio_seek(pb, pos, SEEK_SET);
    if (r < 0) {
        if (err) *err = (int)r;
        return out;
    }
    std::vector<uint8_t> buf(65536);
    while ((int)out.size() < len) {
        int n = avio_read(pb, buf.data(), std::min<int>((int)buf.size(), len - (int)out.size()));
        if (n <= 0) {
            if (err) *err = n;
            break;
        }
        out.append(reinterpret_cast<char*>(buf.data()), (size_t)n);
    }
    return out;
}

// ---------------------------------------------------------------- hooks

struct HookCall {
    // For events that are not URL hooks, url stays empty and segment_index and retry stay -1.
    int what;
    size_t size;
    std::string url;
    int segment_index;
    int retry;
};

// The application side: records every event; url_for decides URL hooks (return false to
// leave the record unhandled; set *url to change it).
struct App {
    std::mutex m;
    // calls and traffic are written under m by inject(), which may run on I/O threads. Traffic
    // events are summed into traffic and never appear in calls.
    std::vector<HookCall> calls;
    int64_t traffic = 0;
    std::function<bool(int what, int retry, std::string* url)> url_for;

    std::vector<HookCall> of(int what) {
        // Copies the matching calls under the lock, in the order they arrived.
        std::lock_guard<std::mutex> l(m);
        std::vector<HookCall> r;
        for (auto& c : calls)
            if (c.what == what) r.push_back(c);
        return r;
    }
};

// The global inject callback; opaque is the App set for the input or the player. It always returns
// 0. The URL-hook branch runs before the lock is taken, so url_for is called unlocked and may be
// slow without blocking other events.
int inject(void* opaque, int what, void* data, size_t size) {
    App* app = static_cast<App*>(opaque);
    if (!app) return 0;
    HookCall c{what, size, "", -1, -1};
    // The size check makes sure data really is an HvIoControl before the cast.
    if (size == sizeof(HvIoControl) &&
        (what == HVIO_CTRL_HTTP_URL_HOOK || what == HVIO_CTRL_LIVE_URL_HOOK || what == HVIO_CTRL_SEGMENT_URL_HOOK)) {
        HvIoControl* ctl = static_cast<HvIoControl*>(data);
        c.url = ctl->url;
        c.segment_index = ctl->segment_index;
        c.retry = ctl->retry_counter;
        std::string url = ctl->url;
        // The hook sees the URL as the I/O layer proposed it. Returning true marks the control
        // handled even if the URL is unchanged, and is_url_changed is set only when the text
        // differs.
        if (app->url_for && app->url_for(what, ctl->retry_counter, &url)) {
            ctl->is_handled = 1;
            if (url != ctl->url) {
                // snprintf cuts a longer URL to the fixed buffer and always ends it with a
                // terminator.
                snprintf(ctl->url, sizeof(ctl->url), "%s", url.c_str());
                ctl->is_url_changed = 1;
            }
        }
    }
    std::lock_guard<std::mutex> l(app->m);
    // Traffic statistics are summed, not recorded, so of() never returns them.
    if (what == HVIO_EVT_TRAFFIC_STATISTIC && size == sizeof(HvTrafficStatistic))
        app->traffic += static_cast<HvTrafficStatistic*>(data)->bytes;
    else
        app->calls.push_back(c);
    return 0;
}

// One input opened through the layers with an application context of its own.
struct Input {
    // Members are built in declaration order: the App and stats exist before the constructor hands
    // both to hvapplication_create. The destructor closes the input before freeing ctx and then
    // stats, the reverse of that order.
    App app;
    HvIoStats* stats = hvio_stats_create();
    HvApplication* ctx = nullptr;
    HvIoInput* in = nullptr;
    // Read by the interrupt callback bound to this Input. Setting it to 1 makes a blocked read or
    // open give up.
    std::atomic<int> abort{0};
    static int interrupt(void* opaque) { return static_cast<Input*>(opaque)->abort.load(); }

    Input() {
        // The inject callback is process-wide, so every Input, and any input opened through the
        // engine, reports to inject(). Each Input tells its events apart through its own ctx and
        // App.
        hvio_global_set_inject_callback(inject);
        ctx = hvapplication_create(&app, stats);
    }
    ~Input() {
        close();
        hvapplication_free(&ctx);
        hvio_stats_free(&stats);
    }
    // The options are copied into a dictionary that is freed once hvio_open returns. The same
    // Input can be opened again after a failed open, as the hvsegment cases do.
    int open(const std::string& url, const std::map<std::string, std::string>& opts = {}, HvIoManager* mgr = nullptr) {
        AVDictionary* d = nullptr;
        for (auto& kv : opts) av_dict_set(&d, kv.first.c_str(), kv.second.c_str(), 0);
        // The interrupt callback points at this object, so the Input must outlive the open input;
        // the destructor keeps that order by closing first.
        AVIOInterruptCB cb{&Input::interrupt, this};
        int r = hvio_open(&in, url.c_str(), d, &cb, ctx, mgr);
        av_dict_free(&d);
        return r;
    }
    // Valid only while in is open; close() releases it.
    AVIOContext* pb() { return hvio_input_avio(in); }
    void close() { hvio_input_close(&in); }
};

// The next read from `in` while the server stalls: it blocks until the interrupt is raised, then
// ends with an error (`what` names it in the failure). Returns when the interrupt was raised.
std::chrono::steady_clock::time_point expect_interrupt_ends_stalled_read(Input& in, const Server& srv,
                                                                         const char* what) {
    // done and result are written by the reader thread. result is read only after join(), and done
    // is polled meanwhile.
    std::atomic<int> done{0};
    int result = 0;
    std::thread reader([&] {
        uint8_t buf[1000];
        result = avio_read(in.pb(), buf, sizeof(buf));
        done = 1;
    });
    // The server stops sending: the reader is blocked until the interrupt says otherwise.
    EXPECT_TRUE(wait_until([&] { return srv.stats()["stalled"] >= 1; }, 20));
    // Still 0 shows the read is really waiting on the server and did not return from buffered
    // bytes.
    EXPECT_EQ(done.load(), 0);
    // Taken before the interrupt is raised, so the caller measures from the moment of raising it.
    auto raised = std::chrono::steady_clock::now();
    in.abort = 1;
    EXPECT_TRUE(wait_until([&] { return done.load() == 1; }, 10)) << "the interrupt did not end " << what;
    reader.join();
    EXPECT_LT(result, 0);
    return raised;
}

}  // namespace

// ---------------------------------------------------------------- async

TEST(IoAsync, BytesMatchThroughForwardAndBackwardSeeks) {
    Server srv;
    ASSERT_GT(srv.port(), 0);
    const std::string& ref = data_bytes();
    Input in;
    ASSERT_EQ(in.open("async:" + srv.url(rel(data_file()))), 0);
    // The full size comes from the server before any data is read.
    EXPECT_EQ(avio_size(in.pb()), (int64_t)ref.size());
    struct Case {
        int64_t pos;
        int len;
    } cases[] = {
        {0, 10000},        // start
        {500000, 70000},   // far ahead: the thread seeks the inner URL
        {600000, 5000},    // a little ahead: read on inside the ring
        {560000, 20000},   // back inside the kept data
        {100, 300000},     // far back
        {2999000, 5000},   // across the end: 1000 bytes
        {1234567, 1},      // single byte
        {0, 200000},       // back to the start
    };
    // want is the expected byte count, cut at the end of the file. Example: pos 2999000 leaves
    // 3000000 - 2999000 = 1000 bytes.
    for (const Case& c : cases) {
        std::string got = read_at(in.pb(), c.pos, c.len);
        size_t want = (size_t)std::min<int64_t>(c.len, (int64_t)ref.size() - c.pos);
        ASSERT_EQ(got.size(), want) << "at " << c.pos;
        EXPECT_TRUE(got == ref.substr((size_t)c.pos, want)) << "bytes differ at " << c.pos;
    }
    EXPECT_LT(avio_seek(in.pb(), (int64_t)ref.size() + 10000000, SEEK_SET), 0) << "seek beyond the size";
    HvAsyncStatistic st = hvio_stats_async(in.stats);
    // The expected read-ahead buffer is 262144 bytes, written as two 131072-byte halves.
    EXPECT_EQ(st.buf_capacity, 2 * 131072);
    EXPECT_GT(hvio_stats_traffic(in.stats), 0);
}

TEST(IoAsync, BackwardSeekInsideKeptDataDoesNotReachServer) {
    Server srv;
    ASSERT_GT(srv.port(), 0);
    const std::string& ref = data_bytes();
    Input in;
    ASSERT_EQ(in.open("async:" + srv.url(rel(data_file()))), 0);
    // Reads 400000 bytes forward. The expected request count of 1 below means all of it came over
    // one connection.
    ASSERT_TRUE(read_at(in.pb(), 0, 400000) == ref.substr(0, 400000));
    int64_t before = srv.stats()["requests"];
    EXPECT_EQ(before, 1);
    // This read starts 100000 bytes back and runs 50000 past the earlier end. The request count
    // must not change, so the bytes behind come from the kept data and the bytes ahead from the
    // same ongoing request.
    std::string got = read_at(in.pb(), 300000, 150000);
    EXPECT_TRUE(got == ref.substr(300000, 150000));
    EXPECT_EQ(srv.stats()["requests"], before) << "the backward seek reached the server";
    EXPECT_GT(hvio_stats_async(in.stats).buf_backwards, 0);
}

TEST(IoAsync, InterruptEndsBlockedRead) {
    // The server stalls after 200000 bytes, so the first 200000 arrive and the next read blocks.
    Server srv({"--stall-after", "200000"});
    ASSERT_GT(srv.port(), 0);
    Input in;
    ASSERT_EQ(in.open("async:" + srv.url(rel(data_file()))), 0);
    ASSERT_EQ(read_at(in.pb(), 0, 200000).size(), 200000u);
    auto t = expect_interrupt_ends_stalled_read(in, srv, "the read");
    in.close();  // joins the read-ahead thread blocked in the inner read
    // Closing, which joins the read-ahead thread, must finish within 10 s of the interrupt.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count(), 10.0);
}

// ---------------------------------------------------------------- URL hooks

TEST(IoHooks, HookThatChangesOrLeavesTheUrl) {
    // Each case opens a fresh Input with its own hook. In every case the full file must be read,
    // with exactly one hook call at retry 0, one will-open event, and traffic equal to the file
    // size.
    Server srv;
    ASSERT_GT(srv.port(), 0);
    const std::string& ref = data_bytes();
    std::string real = srv.url(rel(data_file()));
    struct Case {
        const char* name;
        std::string open_url;
        std::function<bool(int, int, std::string*)> hook;
    } cases[] = {
        {"changes", srv.url("missing.bin"),
         [&](int, int retry, std::string* u) {
             // Answers only the first ask (retry 0) and refuses any retry, so the "changes" case
             // passes only if the changed URL opened on the first try.
             if (retry > 0) return false;
             *u = real;
             return true;
         }},
        {"leaves (unhandled)", real, [](int, int, std::string*) { return false; }},
        {"leaves (handled, same URL)", real, [](int, int, std::string*) { return true; }},
    };
    for (auto& c : cases) {
        Input in;
        in.app.url_for = c.hook;
        // The option carries the segment index, which the hook must see as 7.
        ASSERT_EQ(in.open("hvhttphook:" + c.open_url, {{"hvinject-segment-index", "7"}}), 0) << c.name;
        std::string got = read_at(in.pb(), 0, (int)ref.size());
        EXPECT_TRUE(got == ref) << c.name;
        auto calls = in.app.of(HVIO_CTRL_HTTP_URL_HOOK);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].size, sizeof(HvIoControl));
        // The record holds the URL as it was before the hook changed it, so the "changes" case
        // expects the missing.bin URL here.
        EXPECT_EQ(calls[0].url, c.open_url);
        EXPECT_EQ(calls[0].segment_index, 7);
        EXPECT_EQ(calls[0].retry, 0);
        EXPECT_EQ(in.app.of(HVIO_EVT_HTTP_WILL_OPEN).size(), 1u);
        in.close();  // the last piece of traffic is reported at the end
        // Compared only after close(), which reports the last traffic.
        EXPECT_EQ(in.app.traffic, (int64_t)ref.size());
    }
}

TEST(IoHooks, RefusedReconnectEndsTheReadOrOpen) {
    // The server drops the connection after 300000 bytes.
    Server srv({"--drop-after", "300000"});
    ASSERT_GT(srv.port(), 0);
    const std::string& ref = data_bytes();
    {
        Input in;
        // Consents only to the first ask (the open), so every reconnect after the drop is refused.
        in.app.url_for = [](int, int retry, std::string*) { return retry == 0; };
        ASSERT_EQ(in.open("hvhttphook:" + srv.url(rel(data_file()))), 0);
        int err = 0;
        std::string got = read_at(in.pb(), 0, (int)ref.size(), &err);
        // Exactly the bytes before the drop arrive, and the error must not be the end-of-file
        // code, so a refused reconnect counts as a failure rather than the end.
        EXPECT_EQ(got.size(), 300000u);
        EXPECT_TRUE(got == ref.substr(0, got.size()));
        EXPECT_LT(err, 0);
        EXPECT_NE(err, AVERROR_EOF);
        // Every failed read asks again (FFmpeg's buffered reader may try once more).
        auto calls = in.app.of(HVIO_CTRL_HTTP_URL_HOOK);
        ASSERT_GE(calls.size(), 2u);
        // The retry counters must run 1, 2, 3 and so on, one for each failed read that asked
        // again.
        for (size_t i = 1; i < calls.size(); i++) EXPECT_EQ(calls[i].retry, (int)i);
        EXPECT_EQ(srv.stats()["requests"], 1) << "reconnected without consent";
    }
    {
        // Opening a missing file: asked once more, refused, the open fails with FFmpeg's error.
        Input in;
        in.app.url_for = [](int, int retry, std::string*) { return retry == 0; };
        // The 404 leads to a second ask at retry 1. It is refused, and the open returns FFmpeg's
        // HTTP 404 code.
        EXPECT_EQ(in.open("hvhttphook:" + srv.url("missing.bin")), AVERROR_HTTP_NOT_FOUND);
        auto calls = in.app.of(HVIO_CTRL_HTTP_URL_HOOK);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].retry, 1);
    }
}

TEST(IoHooks, ConsentedReconnectAfterDropContinuesWithFfmpegsPictures) {
    std::string clip = standard_clip("mp4-faststart");
    struct stat st;
    ASSERT_EQ(stat(clip.c_str(), &st), 0);
    // The server drops the connection halfway through the clip's bytes.
    int64_t drop = st.st_size / 2;
    Server srv({"--drop-after", std::to_string(drop)});
    ASSERT_GT(srv.port(), 0);
    std::vector<std::string> ref = framemd5(clip);
    App app;
    // Consents to every ask, so a reconnect after the drop is allowed.
    app.url_for = [](int, int, std::string*) { return true; };
    // The player's global inject callback is the same inject(). The App is handed to this player
    // through the inject opaque below.
    hvmp_global_set_inject_callback(reinterpret_cast<void*>(&inject));
    Recorder r;
    r.create();
    hvmp_set_inject_opaque(r.mp, &app);
    ASSERT_EQ(r.open("hvhttphook:" + srv.url(rel(clip))), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 30));
    EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    r.release();
    auto s = srv.stats();
    // One drop and exactly two requests: the open and one reconnect.
    EXPECT_EQ(s["drops"], 1);
    EXPECT_EQ(s["requests"], 2);
    // The second request's range starts at the byte where the first connection was cut.
    EXPECT_EQ(s["last_range_start"], drop) << "reconnected somewhere else than the current offset";
    auto calls = app.of(HVIO_CTRL_HTTP_URL_HOOK);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].retry, 1);
    // Dropped frames shorten the picture list, so only a run with no drops is compared to ffmpeg's
    // MD5s. Otherwise at least half of ffmpeg's picture count is required.
    if (dropped == 0) EXPECT_EQ(md5s(r), ref);
    else EXPECT_GE(md5s(r).size(), ref.size() / 2);
}

TEST(IoHooks, SegmentAndTcpHooks) {
    Server srv;
    ASSERT_GT(srv.port(), 0);
    const std::string& ref = data_bytes();
    std::string real = srv.url(rel(data_file()));
    {
        Input in;
        // Answers only segment URL hooks, giving the real file for any segment index.
        in.app.url_for = [&](int what, int, std::string* u) {
            if (what != HVIO_CTRL_SEGMENT_URL_HOOK) return false;
            *u = real;
            return true;
        };
        ASSERT_EQ(in.open("hvsegment:4"), 0);
        // Reading at offset 1000 shows the segment input serves the file the hook named, from the
        // right offset.
        EXPECT_TRUE(read_at(in.pb(), 1000, 5000) == ref.substr(1000, 5000));
        auto calls = in.app.of(HVIO_CTRL_SEGMENT_URL_HOOK);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].segment_index, 4);
    }
    {
        Input in;  // nobody answers: no URL for the segment
        // With no url_for, the hook stays unhandled, so the open must fail.
        EXPECT_LT(in.open("hvsegment:4"), 0);
        EXPECT_LT(in.open("hvsegment:-1"), 0);
    }
    {
        Input in;
        // A TCP connection to the server's port, with no HTTP on it. The TCP events are not URL
        // hooks, so they are only recorded.
        ASSERT_EQ(in.open("hvtcphook:tcp://127.0.0.1:" + std::to_string(srv.port())), 0);
        auto will = in.app.of(HVIO_CTRL_TCP_WILL_OPEN);
        auto did = in.app.of(HVIO_CTRL_TCP_DID_OPEN);
        ASSERT_EQ(will.size(), 1u);
        ASSERT_EQ(did.size(), 1u);
        // The did-open event carries an HvTcpIoControl, not an HvIoControl.
        EXPECT_EQ(did[0].size, sizeof(HvTcpIoControl));
    }
}

// ---------------------------------------------------------------- long URLs

TEST(IoLongUrl, WithoutItsOptionIsProtocolNotFound) {
    Input in;
    // With no hvlongurl-url option, the open has no real URL to go to.
    EXPECT_EQ(in.open("hvlongurl:"), AVERROR_PROTOCOL_NOT_FOUND);
    // The option names the real URL; one naming "hvlongurl:" again ends in the same error.
    EXPECT_EQ(in.open("hvlongurl:", {{"hvlongurl-url", "hvlongurl:"}}), AVERROR_PROTOCOL_NOT_FOUND);
}

TEST(IoLongUrl, PlayerOpensLongUrlThroughHvlongurl) {
    std::string clip = standard_clip("mp4");
    Server srv;
    ASSERT_GT(srv.port(), 0);
    // 1100 'x' characters in the query make the URL long. The test expects ffmpeg's picture count
    // for the clip, so the padding must not change what the server returns.
    std::string url = srv.url(rel(clip)) + "?pad=" + std::string(1100, 'x');
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(url), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 30));
    EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
    r.release();
    EXPECT_EQ(md5s(r).size(), framemd5(clip).size());
}

// ---------------------------------------------------------------- cache

namespace {

struct CacheFiles {
    // Both paths sit under Server::dir() and are named by tag.
    std::string data, map;
    explicit CacheFiles(const std::string& tag) {
        data = Server::dir() + "/cache-" + tag + ".data";
        map = Server::dir() + "/cache-" + tag + ".map";
        // Removes leftovers, so each CacheFiles starts with no data or map file even when a tag is
        // used again across loop passes.
        unlink(data.c_str());
        unlink(map.c_str());
    }
    std::map<std::string, std::string> opts(int64_t tree, bool load = true) const {
        // Format options for one cache tree. cur_file_no selects the tree index, and
        // parse_cache_map is "0" when load is false, so the map on disk is not read.
        return {{"cache_file_path", data}, {"cache_map_path", map}, {"parse_cache_map", load ? "1" : "0"},
                {"auto_save_map", "1"}, {"cur_file_no", std::to_string(tree)}};
    }
};

std::string slurp(const std::string& path) {
    // Reads the whole file in binary. A missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(IoCache, ReplayOfHttpMovieComesFromDisk) {
    std::string clip = standard_clip("mp4");  // index at the end: ranged reads in both runs
    Server srv;
    ASSERT_GT(srv.port(), 0);
    CacheFiles files("replay");
    std::vector<std::string> ref = framemd5(clip);
    std::vector<std::string> runs[2];
    // Server counters are cumulative, so equal values after both runs mean the second run fetched
    // nothing from the server.
    int64_t bytes_after[2] = {0, 0}, requests_after[2] = {0, 0};
    for (int run = 0; run < 2; run++) {
        Recorder r;
        std::vector<std::tuple<int, std::string, std::string>> o;
        // Every cache option is applied in the format category of the player.
        for (auto& kv : files.opts(3)) o.emplace_back(HVMP_OPT_CATEGORY_FORMAT, kv.first, kv.second);
        r.create(o);
        hvmp_set_hvio_inject_opaque(r.mp, &files);
        ASSERT_EQ(r.open("hvio:cache:" + srv.url(rel(clip))), 0);
        ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 30)) << "run " << run;
        EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
        int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
        // The logical file size the player reports must equal the clip's byte count.
        EXPECT_EQ(hvmp_get_property_int64(r.mp, FFP_PROP_INT64_LOGICAL_FILE_SIZE, 0), (int64_t)slurp(clip).size());
        // Only the second run, which has the first run's map, must report cache bytes.
        if (run == 1) EXPECT_GT(hvmp_get_property_int64(r.mp, FFP_PROP_INT64_CACHE_STATISTIC_COUNT_BYTES, 0), 0);
        r.release();  // the player's manager writes the map
        runs[run] = md5s(r);
        if (dropped == 0) EXPECT_EQ(runs[run], ref) << "run " << run;
        auto s = srv.stats();
        bytes_after[run] = s["body_bytes"];
        requests_after[run] = s["requests"];
    }
    EXPECT_GT(bytes_after[0], 0);
    EXPECT_EQ(bytes_after[1], bytes_after[0]) << "the replay read media bytes from the server";
    EXPECT_EQ(requests_after[1], requests_after[0]);
    EXPECT_EQ(runs[1].size(), runs[0].size());
    // The tree written to the map is the one cur_file_no selected.
    EXPECT_NE(slurp(files.map).find("tree_index:3\n"), std::string::npos);
}

namespace {

// A data file whose first 100000 bytes are the real file's and the next 100000 garbage,
// and a map for tree 5 built from the given entry lines.
std::string tree_header(int64_t init, int64_t size, int64_t file_size, const std::string& index = "5") {
    // The index is a string, so malformed indices such as "-5" can be written. Example:
    // tree_header(0, 200000, 3000000) gives "tree_index:5", "tree_physical_init_pos:0",
    // "tree_physical_size:200000" and "tree_file_size:3000000" lines, then "tree-info-flush".
    return "tree_index:" + index + "\ntree_physical_init_pos:" + std::to_string(init) +
           "\ntree_physical_size:" + std::to_string(size) + "\ntree_file_size:" + std::to_string(file_size) +
           "\ntree-info-flush\n";
}
std::string entry(const std::string& logical, const std::string& physical, const std::string& size) {
    // Fields are taken as text, so overlong or non-numeric values reach the parser verbatim.
    return "entry_logical_pos:" + logical + "\nentry_physical_pos:" + physical + "\nentry_size:" + size +
           "\nentry-info-flush\n";
}

}  // namespace

TEST(IoCache, MapFilesAreCheckedBeforeUse) {
    Server srv;
    ASSERT_GT(srv.port(), 0);
    const std::string& ref = data_bytes();
    const int64_t fs = (int64_t)ref.size();
    std::string url = "hvio:cache:" + srv.url(rel(data_file()));
    struct Case {
        const char* name;
        std::string map;
        // The loop below leaves -1 when tree 5 is not listed. Expecting 0 therefore also requires
        // tree 5 to be listed when all of its entries were rejected.
        int entries;  // of tree 5 after loading
        bool served_from_disk;
    } cases[] = {
        {"valid", tree_header(0, 200000, fs) + entry("0", "0", "100000"), 1, true},
        {"unknown lines", "# written by a newer version\n" + tree_header(0, 200000, fs) + "tree_colour:blue\n" +
                              entry("0", "0", "100000") + "entry_checksum:77\nsomething else\n",
         1, true},
        {"negative size", tree_header(0, 200000, fs) + entry("0", "0", "-5"), 0, false},
        {"negative logical", tree_header(0, 200000, fs) + entry("-100", "0", "100000"), 0, false},
        {"negative physical", tree_header(0, 200000, fs) + entry("0", "-1", "100000"), 0, false},
        {"negative tree start", tree_header(-1, 200000, fs) + entry("0", "0", "100000"), 0, false},
        {"tree past the data file", tree_header(0, 300000, fs) + entry("0", "0", "100000"), 0, false},
        {"entry outside its tree", tree_header(0, 100000, fs) + entry("0", "50000", "100000"), 0, false},
        {"entry past the remote file", tree_header(0, 200000, fs) + entry(std::to_string(fs - 10), "0", "100"), 0,
         false},
        {"physical overlap", tree_header(0, 200000, fs) + entry("0", "0", "100000") + entry("200000", "50000", "100"),
         0, false},
        {"logical overlap", tree_header(0, 200000, fs) + entry("0", "0", "100000") + entry("50000", "100000", "100000"),
         1, true},
        {"huge size", tree_header(0, 200000, fs) + entry("0", "0", "9223372036854775807"), 0, false},
        {"sum overflows", tree_header(0, 200000, fs) + entry("9223372036854775800", "0", "100"), 0, false},
        {"number too long", tree_header(0, 200000, fs) + entry("99999999999999999999", "0", "100000"), 0, false},
        {"huge tree start", tree_header(9223372036854775000LL, 1000, fs) + entry("0", "0", "100"), 0, false},
        {"not a number", tree_header(0, 200000, fs) + entry("0", "0", "12abc"), 0, false},
        {"negative tree index", tree_header(0, 200000, fs, "-5") + entry("0", "0", "100000"), 0, false},
        {"duplicate tree", tree_header(0, 100000, fs) + entry("0", "0", "100000") + tree_header(100000, 100000, fs) +
                               entry("0", "100000", "100000"),
         1, true},
        {"entry split by another tree",
         tree_header(0, 200000, fs, "7") + "entry_logical_pos:0\nentry_physical_pos:100000\n" +
             tree_header(0, 200000, fs) + "entry_size:50000\nentry-info-flush\n",
         0, false},
        {"binary junk", std::string(1, '\0') + "\xff\n:\n::::\ntree_index:\n\n" + std::string(5000, '\x7f'), 0, false},
    };
    // In each case, logical bytes [0, 100000) map to the real bytes at the start of the data file.
    // Any kept entry that pointed into the 0xEE bytes would make the byte checks fail. Examples:
    // "entry outside its tree" ends at 50000 + 100000 = 150000, past the tree's 100000 bytes; in
    // "duplicate tree", only the first tree's entry points at real bytes, so the bytes pass only
    // if that entry is the one kept.
    for (const Case& c : cases) {
        CacheFiles files("map");
        std::string garbage(100000, '\xEE');
        // Data file: 100000 real bytes, then 100000 bytes of 0xEE.
        std::ofstream(files.data, std::ios::binary) << ref.substr(0, 100000) << garbage;
        std::ofstream(files.map, std::ios::binary) << c.map;
        // Each case gets a fresh manager, so trees loaded in one case cannot carry into the next.
        HvIoManager* mgr = hvio_manager_create(nullptr);
        int64_t requests = srv.stats()["requests"];
        {
            Input in;
            auto o = files.opts(5);
            o["auto_save_map"] = "0";
            ASSERT_EQ(in.open(url, o, mgr), 0) << c.name;
            HvIoTreeInfo trees[4];
            // At most 4 tree descriptions are copied. The loop also stops at 4 in case n reports
            // more.
            int n = hvio_manager_trees(mgr, trees, 4);
            int entries = -1;
            for (int i = 0; i < n && i < 4; i++)
                if (trees[i].index == 5) entries = trees[i].entry_count;
            EXPECT_EQ(entries, c.entries) << c.name;
            // Whatever survived, the bytes are the remote file's.
            std::string got = read_at(in.pb(), 0, 150000);
            EXPECT_TRUE(got == ref.substr(0, 150000)) << c.name << ": wrong bytes served";
            // Re-reads the part the map may cover after the first read filled more of the cache.
            EXPECT_TRUE(read_at(in.pb(), 0, 100000) == ref.substr(0, 100000)) << c.name;
        }
        if (c.served_from_disk) {
            // Only the uncached part [100000, 150000) came from the server.
            EXPECT_EQ(srv.stats()["requests"] - requests, 1) << c.name;
            EXPECT_EQ(srv.stats()["last_range_start"], 100000) << c.name;
        }
        hvio_manager_free(&mgr);
    }
}

TEST(IoCache, CapacityFlushKeepsTheFileBoundedAndBytesRight) {
    Server srv;
    ASSERT_GT(srv.port(), 0);
    const std::string& ref = data_bytes();
    std::string url = "hvio:cache:" + srv.url(rel(data_file()));
    // The two passes open the same inputs with the same options. The first checks the tree's
    // layout after the capacity flush; the second checks the sharing calls and the written map.
    for (int shared = 0; shared < 2; shared++) {
        CacheFiles files("cap");
        HvIoManager* mgr = hvio_manager_create(nullptr);
        {
            Input in;
            auto o = files.opts(1, false);
            o["cache_max_capacity"] = "300000";
            ASSERT_EQ(in.open(url, o, mgr), 0);
            if (shared) EXPECT_EQ(hvio_manager_will_share_cache_map(mgr), 0);
            // Reading 1000000 bytes through a 300000-byte capacity forces at least one flush.
            EXPECT_TRUE(read_at(in.pb(), 0, 1000000) == ref.substr(0, 1000000)) << "shared " << shared;
            EXPECT_LE(hvio_manager_used_size(mgr), 300000);
            struct stat st;
            ASSERT_EQ(stat(files.data.c_str(), &st), 0);
            // The data file on disk must also stay within the capacity.
            EXPECT_LE(st.st_size, 300000);
            HvIoTreeInfo t;
            ASSERT_EQ(hvio_manager_trees(mgr, &t, 1), 1);
            if (!shared) {
                // After the flush only the tail is cached, written from the start of the file.
                EXPECT_GT(t.cached_bytes, 0);
                EXPECT_LE(t.cached_bytes, 300000);
                EXPECT_EQ(t.physical_init_pos, 0);
            }
            // After the flush these reads must still return the remote file's bytes, whether they
            // come from the cache or the server.
            EXPECT_TRUE(read_at(in.pb(), 10000, 50000) == ref.substr(10000, 50000));
            EXPECT_TRUE(read_at(in.pb(), 990000, 10000) == ref.substr(990000, 10000));
            if (shared) {
                EXPECT_EQ(hvio_manager_did_share_cache_map(mgr), 0);
                EXPECT_NE(slurp(files.map).find("tree_index:1\n"), std::string::npos) << "map not written for sharing";
            }
        }
        hvio_manager_free(&mgr);
    }
}

TEST(IoCache, ForwardFillInTheBackgroundThenServesFromFileOnly) {
    Server srv;
    ASSERT_GT(srv.port(), 0);
    const std::string& ref = data_bytes();
    std::string url = "hvio:cache:" + srv.url(rel(data_file()));
    CacheFiles files("fill");
    HvIoManager* mgr = hvio_manager_create(nullptr);
    {
        Input in;
        // Tree 2, with the map not loaded, and a fill limit of 262144 bytes ahead of the reading.
        auto o = files.opts(2, false);
        o["cache_file_forwards_capacity"] = "262144";
        ASSERT_EQ(in.open(url, o, mgr), 0);
        // Each read is 50000 bytes, and the last ends at 70000. That gives the 332144 bound below:
        // 70000 + 262144.
        for (int64_t pos : {0, 1500000, 1400000, 20000}) {
            EXPECT_TRUE(read_at(in.pb(), pos, 50000) == ref.substr((size_t)pos, 50000)) << pos;
        }
        // The thread fills up to 262144 bytes ahead of where reading stopped: [0, 332144) in the end.
        EXPECT_TRUE(wait_until(
            [&] { return hvio_manager_cached_at(mgr, 2, 0) >= 332144 && hvio_manager_cached_at(mgr, 2, 1500000) >= 50000; },
            20));
    }
    // Every later request would show in this counter.
    int64_t requests = srv.stats()["requests"];
    {
        Input in;
        auto o = files.opts(2, false);
        // The option name says reads come from the cache file only. The unchanged request count
        // below is what the test checks.
        o["only_read_file"] = "1";
        ASSERT_EQ(in.open(url, o, mgr), 0);
        EXPECT_TRUE(read_at(in.pb(), 1500000, 50000) == ref.substr(1500000, 50000));
        // Covers the whole range the background fill had to reach.
        EXPECT_TRUE(read_at(in.pb(), 0, 332144) == ref.substr(0, 332144));
    }
    EXPECT_EQ(srv.stats()["requests"], requests);
    hvio_manager_free(&mgr);
}

// Two players given the same cache files: one writes, the other reads the server straight,
// and the map afterwards describes the writer's bytes truly. A player that does not parse the
// map leaves it as it is. Bytes are the remote file's in every case.
TEST(IoCache, SharedCacheFilesHaveOneWriterAndKeepTheMapTrue) {
    Server srv;
    ASSERT_GT(srv.port(), 0);
    const std::string& ref = data_bytes();
    std::string url = "hvio:cache:" + srv.url(rel(data_file()));
    CacheFiles files("shared");
    HvIoManager* first = hvio_manager_create(nullptr);
    HvIoManager* second = hvio_manager_create(nullptr);
    {
        Input a, b;
        // a and b share the data and map paths but use different trees (1 and 2) and different
        // managers.
        ASSERT_EQ(a.open(url, files.opts(1), first), 0);
        ASSERT_EQ(b.open(url, files.opts(2), second), 0);
        // Interleaved, each from its own position.
        EXPECT_TRUE(read_at(a.pb(), 0, 200000) == ref.substr(0, 200000));
        EXPECT_TRUE(read_at(b.pb(), 500000, 200000) == ref.substr(500000, 200000));
        // a continues where it stopped, so its tree 1 covers at least [0, 300000), which the third
        // player relies on below.
        EXPECT_TRUE(read_at(a.pb(), 200000, 100000) == ref.substr(200000, 100000));
        EXPECT_TRUE(read_at(b.pb(), 0, 100000) == ref.substr(0, 100000));
        EXPECT_GE(hvio_manager_used_size(first), 300000);  // what was read, and the reader's read-ahead
        EXPECT_EQ(hvio_manager_used_size(second), 0) << "the second player wrote into a cache in use";
    }
    hvio_manager_free(&second);  // saves nothing: it never had the files
    hvio_manager_free(&first);   // saves its map
    const std::string map = slurp(files.map);
    EXPECT_NE(map.find("tree_index:1\n"), std::string::npos) << map;
    EXPECT_EQ(map.find("tree_index:2\n"), std::string::npos) << map;

    // A player that does not parse the map: the map stays byte for byte, and what it caches
    // goes after the bytes the map describes.
    {
        HvIoManager* blind = hvio_manager_create(nullptr);
        {
            Input c;
            // Tree 4 with the map not parsed. It reads from 700000, so new bytes must go after
            // those the map describes.
            ASSERT_EQ(c.open(url, files.opts(4, false), blind), 0);
            EXPECT_TRUE(read_at(c.pb(), 700000, 50000) == ref.substr(700000, 50000));
        }
        hvio_manager_free(&blind);
        EXPECT_EQ(slurp(files.map), map) << "a map that was not parsed was rewritten";
    }

    // The map still holds: a new player serves the first 300000 bytes from the disk.
    HvIoManager* third = hvio_manager_create(nullptr);
    {
        int64_t requests = srv.stats()["requests"];
        Input d;
        // Tree 1 with the map loaded again, on a fresh manager.
        ASSERT_EQ(d.open(url, files.opts(1), third), 0);
        EXPECT_TRUE(read_at(d.pb(), 0, 300000) == ref.substr(0, 300000));
        EXPECT_EQ(srv.stats()["requests"], requests) << "cached bytes were fetched again";
    }
    hvio_manager_free(&third);
}

// A FIFO under the map's or the data file's name is refused without waiting for a writer: the
// input plays uncached (or with its map unused), promptly.
TEST(IoCache, FifoCacheFilesAreRefusedWithoutBlocking) {
    // The map case and the data case use separate CacheFiles tags.
    Server srv;
    ASSERT_GT(srv.port(), 0);
    const std::string& ref = data_bytes();
    std::string url = "hvio:cache:" + srv.url(rel(data_file()));
    for (const char* which : {"map", "data"}) {
        CacheFiles files(std::string("fifo-") + which);
        // Both branches are lvalues of the same type, so this binds to the member itself, not to a
        // temporary.
        const std::string& fifo = std::string(which) == "map" ? files.map : files.data;
        // The CacheFiles constructor removed any file of that name, so mkfifo can create it.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << strerror(errno);
        std::atomic<int> done{0};
        // The open runs on its own thread, so a FIFO that blocks the open leaves the main thread
        // free to time it.
        std::thread opener([&] {
            HvIoManager* mgr = hvio_manager_create(nullptr);
            {
                Input in;
                EXPECT_EQ(in.open(url, files.opts(1), mgr), 0) << which;
                EXPECT_TRUE(read_at(in.pb(), 0, 100000) == ref.substr(0, 100000)) << which;
            }
            hvio_manager_free(&mgr);
            done = 1;
        });
        bool prompt = wait_until([&] { return done.load() == 1; }, 20);
        EXPECT_TRUE(prompt) << "the open waited on the FIFO under the " << which << " name";
        if (!prompt) {
            // Lets a blocked open go on, so that the thread can be joined.
            int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
        opener.join();
        struct stat st;
        // lstat checks the name itself, so a FIFO replaced by a regular file, or by a link, is
        // caught.
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO under the " << which << " name was replaced";
        unlink(fifo.c_str());
    }
}

// ---------------------------------------------------------------- through the player

TEST(IoPlayer, AsyncPlaybackFeedsStatisticsAndHooks) {
    std::string clip = standard_clip("mp4");
    Server srv;
    ASSERT_GT(srv.port(), 0);
    App app;
    // Events from the player's I/O go to inject(), with the App attached to this player below.
    hvmp_global_set_inject_callback(reinterpret_cast<void*>(&inject));
    Recorder r;
    r.create();
    hvmp_set_inject_opaque(r.mp, &app);
    ASSERT_EQ(r.open("async:" + srv.url(rel(clip))), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 30));
    EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
    // The player exposes the same 262144-byte read-ahead capacity as a direct async input.
    EXPECT_EQ(hvmp_get_property_int64(r.mp, FFP_PROP_INT64_ASYNC_STATISTIC_BUF_CAPACITY, 0), 2 * 131072);
    EXPECT_GE(hvmp_get_property_int64(r.mp, FFP_PROP_INT64_ASYNC_STATISTIC_BUF_BACKWARDS, -1), 0);
    EXPECT_GE(hvmp_get_property_int64(r.mp, FFP_PROP_INT64_ASYNC_STATISTIC_BUF_FORWARDS, -1), 0);
    r.release();
    auto async = app.of(HVIO_EVT_ASYNC_STATISTIC);
    ASSERT_FALSE(async.empty());
    // Async statistics reach the application as events carrying an HvAsyncStatistic.
    EXPECT_EQ(async[0].size, sizeof(HvAsyncStatistic));
    EXPECT_GE(app.traffic, (int64_t)slurp(clip).size() / 2);
    EXPECT_FALSE(app.of(HVIO_EVT_HTTP_WILL_OPEN).empty());
    EXPECT_EQ(md5s(r).size(), framemd5(clip).size());
}

TEST(IoPlayer, LiveHookReopensWithConsentAndPlaysOn) {
    std::string clip = standard_clip("ts");
    struct stat st;
    ASSERT_EQ(stat(clip.c_str(), &st), 0);
    // The server drops the connection halfway through the transport-stream clip.
    Server srv({"--drop-after", std::to_string(st.st_size / 2)});
    ASSERT_GT(srv.port(), 0);
    std::vector<std::string> ref = framemd5(clip);
    App app;
    std::string real = srv.url(rel(clip));
    // The application names the live URL and consents to one re-open; at the end of the second
    // run of the source (a live stream that ends is a failure too) it refuses.
    app.url_for = [&](int what, int retry, std::string* u) {
        if (what != HVIO_CTRL_LIVE_URL_HOOK || retry > 1) return false;
        *u = real;
        return true;
    };
    hvmp_global_set_inject_callback(reinterpret_cast<void*>(&inject));
    Recorder r;
    r.create();
    hvmp_set_inject_opaque(r.mp, &app);
    ASSERT_EQ(r.open("hvlivehook:live-channel-1"), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 40));
    EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    r.release();
    auto calls = app.of(HVIO_CTRL_LIVE_URL_HOOK);
    // Three asks: the open (retry 0), the consented re-open after the drop (retry 1), and the
    // refused one at the end (retry 2).
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].url, "live-channel-1");
    EXPECT_EQ(calls[0].retry, 0);
    EXPECT_EQ(calls[1].retry, 1);
    // At least the first request and the re-open reached the server.
    EXPECT_GE(srv.stats()["requests"], 2);
    // After the re-open the source starts over: what was queued of the first run is flushed, and
    // the whole clip follows whatever of it was shown.
    std::vector<std::string> got = md5s(r);
    // The re-open replays the clip from its start, so at least a full clip's worth of pictures
    // must be shown.
    ASSERT_GE(got.size(), ref.size()) << "dropped " << dropped;
    // With no drops, the last pictures must be the whole clip in ffmpeg's order, whatever came
    // before them.
    if (dropped == 0) EXPECT_EQ(std::vector<std::string>(got.end() - (long)ref.size(), got.end()), ref);
}

TEST(IoPlayer, LiveHookFlagsTheFirstPacketAfterAReopen) {
    std::string clip = standard_clip("ts");
    struct stat st;
    ASSERT_EQ(stat(clip.c_str(), &st), 0);
    Server srv({"--drop-after", std::to_string(st.st_size / 2)});
    ASSERT_GT(srv.port(), 0);
    App app;
    std::string real = srv.url(rel(clip));
    // This hook does not look at what, so it answers any URL hook kind. It consents at retry 0 and
    // 1 and refuses from retry 2.
    app.url_for = [&](int, int retry, std::string* u) {
        if (retry > 1) return false;
        *u = real;
        return true;
    };
    // The engine's I/O reports through the same inject() as direct inputs, with the App given as
    // the engine's inject opaque.
    hvio_global_set_inject_callback(inject);
    FFEngine* ffp = ffp_create();
    ASSERT_NE(ffp, nullptr);
    ffp_set_inject_opaque(ffp, &app);
    AVFormatContext* ic = avformat_alloc_context();
    HvIoSource* src = nullptr;
    AVDictionary* opts = nullptr;
    // Opens through the engine layer directly, with no player, so every packet and its flags can
    // be seen in read order.
    ASSERT_EQ(hvio_engine_open_input(ffp, &src, &ic, "hvlivehook:cam", nullptr, &opts), 0);
    ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
    // Video packets in read order: (pts in the engine's stream time base, flagged).
    std::vector<std::pair<int64_t, bool>> video;
    AVPacket* pkt = av_packet_alloc();
    int flagged = 0, ret;
    // Reads until the first negative return, which must be the end-of-file code below.
    while ((ret = hvio_engine_read_frame(src, ic, pkt)) >= 0) {
        bool f = (pkt->flags & HVIO_PKT_FLAG_DISCONTINUITY) != 0;
        flagged += f;
        if (ic->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video.emplace_back(pkt->pts, f);
        else if (f) video.emplace_back(AV_NOPTS_VALUE, true);
        av_packet_unref(pkt);
    }
    EXPECT_EQ(ret, AVERROR_EOF) << "the refused re-open at the end passes the end on";
    // A second read after the refusal must also return end-of-file. The hook count of 3 below
    // shows it did not ask again.
    EXPECT_EQ(hvio_engine_read_frame(src, ic, pkt), AVERROR_EOF) << "asked again after a refusal";
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    hvio_engine_close(&src);
    ffp_destroy(ffp);
    // Exactly one packet, the first after the re-open, carries the discontinuity flag.
    EXPECT_EQ(flagged, 1);
    auto calls = app.of(HVIO_CTRL_LIVE_URL_HOOK);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].url, "cam");
    // The flag sits where the source starts over; every video packet of the clip follows it.
    size_t at = 0;
    while (at < video.size() && !video[at].second) at++;
    // The flag must have been seen in the list.
    ASSERT_LT(at, video.size());
    int64_t min_after = INT64_MAX, max_before = INT64_MIN;
    for (size_t i = 0; i < video.size(); i++) {
        if (video[i].first == AV_NOPTS_VALUE) continue;
        if (i < at) max_before = std::max(max_before, video[i].first);
        else min_after = std::min(min_after, video[i].first);
    }
    // The smallest video timestamp after the flag is below the largest before it, which shows the
    // timestamps went back to the start.
    EXPECT_LT(min_after, max_before) << "timestamps after the re-open start over";
    // Counts video packets with timestamps from the flag on. It must equal the clip's picture
    // count, so the whole clip follows the re-open.
    EXPECT_EQ((int)std::count_if(video.begin() + (long)at, video.end(),
                                 [](const std::pair<int64_t, bool>& v) { return v.first != AV_NOPTS_VALUE; }),
              (int)framemd5(clip).size());
}

// ---------------------------------------------------------------- interrupts

TEST(IoInterrupt, EndsACacheReadWaitingForTheFill) {
    // The server stalls after 100000 bytes. The fill thread, set to read up to 262144 bytes ahead,
    // blocks there, and the next read past 100000 waits for it.
    Server srv({"--stall-after", "100000"});
    ASSERT_GT(srv.port(), 0);
    CacheFiles files("stall");
    HvIoManager* mgr = hvio_manager_create(nullptr);
    {
        Input in;
        auto o = files.opts(1, false);
        o["cache_file_forwards_capacity"] = "262144";
        ASSERT_EQ(in.open("hvio:cache:" + srv.url(rel(data_file())), o, mgr), 0);
        ASSERT_TRUE(read_at(in.pb(), 0, 100000) == data_bytes().substr(0, 100000));
        expect_interrupt_ends_stalled_read(in, srv, "the wait");
    }  // closing joins the fill thread blocked in the inner read
    hvio_manager_free(&mgr);
}

TEST(IoInterrupt, PlayerReleaseIsPromptWhileTheReadAheadIsBlocked) {
    std::string clip = standard_clip("mp4-faststart");
    // The stall at 60000 bytes leaves the async read-ahead blocked inside the server connection
    // while the player is released.
    Server srv({"--stall-after", "60000"});
    ASSERT_GT(srv.port(), 0);
    Recorder r;
    r.create();
    ASSERT_EQ(r.open("async:" + srv.url(rel(clip))), 0);
    EXPECT_TRUE(wait_until([&] { return srv.stats()["stalled"] >= 1; }, 20));
    // release() returns its duration in milliseconds, and it must stay under 5000 ms.
    EXPECT_LT(r.release(), 5000.0) << "ms to stop while the server stalls";
}
