/*
 * Exercises FFMessageQueue. A newly initialised queue is aborted and refuses puts and gets until
 * it is started. Starting queues an FFP_MSG_QUEUE_START marker, which most tests flush away first.
 * The tests check that order and arguments survive, that removal by code keeps later appends
 * working, and that payloads are copied, terminated and released by the getter through
 * msg_free_res. They also check that spent nodes are recycled and that a blocked get wakes on a
 * put or an abort. Queue pairs msg_queue_init with msg_queue_destroy, so each queue is torn down
 * even after a failed ASSERT.
 */
#include "media/msg/ff_ffmsg_queue.h"
#include "media/sdl/sdl_thread.h"
#include "media/sdl/sdl_timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Queue {
    FFMessageQueue q;
    Queue() { EXPECT_EQ(msg_queue_init(&q), 0); }
    ~Queue() { msg_queue_destroy(&q); }
};

// Drains without blocking; returns the codes in order and releases payloads.
std::vector<int> drain(FFMessageQueue *q)
{
    std::vector<int> out;
    FFMessage msg;
    // A non-blocking get returns 1 per message and 0 once the queue is empty; the -1 from an
    // aborted queue also ends the loop.
    while (msg_queue_get(q, &msg, 0) == 1) {
        out.push_back(msg.what);
        msg_free_res(&msg);
    }
    return out;
}

TEST(MsgQueue, StartsAbortedAndRefusesPutAndGet)
{
    Queue t;
    FFMessage msg;
    // A fresh queue is still aborted: -1 is returned and nb_messages stays 0.
    EXPECT_EQ(msg_queue_put_simple1(&t.q, FFP_MSG_PREPARED), -1);
    EXPECT_EQ(msg_queue_get(&t.q, &msg, 0), -1);
    EXPECT_EQ(msg_queue_get(&t.q, &msg, 1), -1);  // must not block while aborted
    EXPECT_EQ(t.q.nb_messages, 0);
    msg_queue_start(&t.q);
    // The only message after start is the marker, and the next non-blocking get returns 0.
    ASSERT_EQ(msg_queue_get(&t.q, &msg, 0), 1);
    EXPECT_EQ(msg.what, FFP_MSG_QUEUE_START);
    EXPECT_EQ(msg_queue_get(&t.q, &msg, 0), 0);
}

struct RemoveCase {
    const char *name;
    std::vector<int> queued;
    int removed;
    std::vector<int> expected;
};

TEST(MsgQueue, RemoveTable)
{
    const std::vector<RemoveCase> cases = {
        {"pause requests among others", {FFP_REQ_PAUSE, FFP_MSG_PREPARED, FFP_REQ_PAUSE, FFP_REQ_START, FFP_REQ_PAUSE},
         FFP_REQ_PAUSE, {FFP_MSG_PREPARED, FFP_REQ_START}},
        {"only the removed code", {FFP_REQ_SEEK, FFP_REQ_SEEK}, FFP_REQ_SEEK, {}},
        {"absent code", {FFP_MSG_ERROR, FFP_MSG_COMPLETED}, FFP_REQ_PAUSE, {FFP_MSG_ERROR, FFP_MSG_COMPLETED}},
        {"tail removed", {FFP_MSG_ERROR, FFP_REQ_START}, FFP_REQ_START, {FFP_MSG_ERROR}},
        {"empty queue", {}, FFP_REQ_START, {}},
    };
    for (const RemoveCase &c : cases) {
        SCOPED_TRACE(c.name);
        Queue t;
        msg_queue_start(&t.q);
        // Drops the start marker so the queue holds only the case's codes.
        msg_queue_flush(&t.q);
        for (int what : c.queued)
            ASSERT_EQ(msg_queue_put_simple1(&t.q, what), 0);
        msg_queue_remove(&t.q, c.removed);
        // nb_messages must fall by the number removed, for example from 5 to 2 in the first case.
        EXPECT_EQ(t.q.nb_messages, (int)c.expected.size());
        // A put after a removal must still append at the (fixed) tail.
        ASSERT_EQ(msg_queue_put_simple1(&t.q, FFP_MSG_STATE_CHANGED), 0);
        std::vector<int> expected = c.expected;
        expected.push_back(FFP_MSG_STATE_CHANGED);
        EXPECT_EQ(drain(&t.q), expected);
    }
}

TEST(MsgQueue, ArgumentsAndOrder)
{
    Queue t;
    msg_queue_start(&t.q);
    msg_queue_flush(&t.q);
    struct Put {
        int what, arg1, arg2;
    };
    const std::vector<Put> puts = {{FFP_MSG_VIDEO_SIZE_CHANGED, 1920, 1080},
                                   {FFP_MSG_SAR_CHANGED, 1, 1},
                                   {FFP_MSG_SEEK_COMPLETE, 12345, -1},
                                   {FFP_REQ_SEEK, 7000, 0}};
    for (const Put &p : puts)
        ASSERT_EQ(msg_queue_put_simple3(&t.q, p.what, p.arg1, p.arg2), 0);
    for (const Put &p : puts) {
        FFMessage msg;
        ASSERT_EQ(msg_queue_get(&t.q, &msg, 0), 1);
        EXPECT_EQ(msg.what, p.what);
        EXPECT_EQ(msg.arg1, p.arg1);
        EXPECT_EQ(msg.arg2, p.arg2);
        EXPECT_EQ(msg.obj, nullptr);
    }
}

TEST(MsgQueue, PayloadIsCopiedAndOwnedByTheGetter)
{
    Queue t;
    msg_queue_start(&t.q);
    msg_queue_flush(&t.q);
    char text[] = "subtitle line";
    // The length of 13 leaves out the terminator, yet the copy read back is a terminated string.
    ASSERT_EQ(msg_queue_put_simple4(&t.q, FFP_MSG_TIMED_TEXT_UPDATE, 0, 0, text, (int)sizeof(text) - 1), 0);
    text[0] = 'X';  // the queue holds its own copy
    ASSERT_EQ(msg_queue_put_simple4(&t.q, FFP_MSG_TIMED_TEXT_UPDATE, 0, 0, "", 0), 0);

    FFMessage msg;
    ASSERT_EQ(msg_queue_get(&t.q, &msg, 0), 1);
    ASSERT_NE(msg.obj, nullptr);
    EXPECT_EQ(std::string((const char *)msg.obj), "subtitle line");
    msg_free_res(&msg);
    // msg_free_res clears obj, which is why the second call does nothing.
    EXPECT_EQ(msg.obj, nullptr);
    msg_free_res(&msg);  // twice is harmless

    ASSERT_EQ(msg_queue_get(&t.q, &msg, 0), 1);
    ASSERT_NE(msg.obj, nullptr);
    // A zero-length payload still yields a non-null empty string.
    EXPECT_EQ(std::string((const char *)msg.obj), "");  // an ended subtitle: empty, terminated
    msg_free_res(&msg);

    // Payloads of removed, flushed and destroyed messages are released (checked under ASan).
    ASSERT_EQ(msg_queue_put_simple4(&t.q, FFP_MSG_FRAME_AT_TIME_STATE, 1, 0, "a.png", 5), 0);
    ASSERT_EQ(msg_queue_put_simple4(&t.q, FFP_MSG_TIMED_TEXT_UPDATE, 0, 0, "b", 1), 0);
    ASSERT_EQ(msg_queue_put_simple4(&t.q, FFP_MSG_TIMED_TEXT_UPDATE, 0, 0, "c", 1), 0);
    // Removes one payload message while two remain; flush then drops those two, and destroy
    // releases the final put.
    msg_queue_remove(&t.q, FFP_MSG_FRAME_AT_TIME_STATE);
    msg_queue_flush(&t.q);
    ASSERT_EQ(msg_queue_put_simple4(&t.q, FFP_MSG_TIMED_TEXT_UPDATE, 0, 0, "d", 1), 0);
}

TEST(MsgQueue, PayloadWithoutReleaseIsRefused)
{
    Queue t;
    msg_queue_start(&t.q);
    FFMessage msg = {};
    int owned = 0;
    msg.what = FFP_MSG_TIMED_TEXT_UPDATE;
    msg.obj = &owned;
    // A message with obj set and every other field zeroed by = {} is refused, as is a null payload
    // with a length of 4.
    EXPECT_EQ(msg_queue_put(&t.q, &msg), -1);
    EXPECT_EQ(msg_queue_put_simple4(&t.q, FFP_MSG_TIMED_TEXT_UPDATE, 0, 0, nullptr, 4), -1);
}

TEST(MsgQueue, NodesAreRecycledAfterWarmUp)
{
    Queue t;
    msg_queue_start(&t.q);
    msg_queue_flush(&t.q);
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(msg_queue_put_simple2(&t.q, FFP_MSG_BUFFERING_PROGRESS, i), 0);
    const int allocated = t.q.alloc_count;
    // 8 puts after a flushed start marker need at most 9 nodes.
    EXPECT_LE(allocated, 9);
    msg_queue_flush(&t.q);
    EXPECT_EQ(t.q.nb_messages, 0);
    EXPECT_EQ(t.q.first_msg, nullptr);
    EXPECT_EQ(t.q.last_msg, nullptr);
    // Flushed, got and removed nodes all serve later puts.
    for (int round = 0; round < 50; round++) {
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(msg_queue_put_simple2(&t.q, i % 2 ? FFP_REQ_PAUSE : FFP_REQ_START, i), 0);
        msg_queue_remove(&t.q, FFP_REQ_PAUSE);
        drain(&t.q);
    }
    EXPECT_EQ(t.q.alloc_count, allocated);
    // 50 rounds of 8 puts makes 400, all served from recycled nodes, since alloc_count does not
    // change.
    EXPECT_GE(t.q.recycle_count, 400);
}

TEST(MsgQueue, AbortAfterPutsDropsNothingButRefusesAccess)
{
    Queue t;
    msg_queue_start(&t.q);
    ASSERT_EQ(msg_queue_put_simple1(&t.q, FFP_MSG_PREPARED), 0);
    msg_queue_abort(&t.q);
    EXPECT_EQ(msg_queue_put_simple1(&t.q, FFP_MSG_COMPLETED), -1);
    FFMessage msg;
    // A blocking get returns -1 at once while the queue is aborted.
    EXPECT_EQ(msg_queue_get(&t.q, &msg, 1), -1);
    // remove is a no-op while aborted; start clears the flag and queues the start marker.
    msg_queue_remove(&t.q, FFP_MSG_PREPARED);
    msg_queue_start(&t.q);
    // The first marker and PREPARED outlived the abort and the ignored remove; the second marker
    // comes from the restart.
    EXPECT_EQ(drain(&t.q), (std::vector<int>{FFP_MSG_QUEUE_START, FFP_MSG_PREPARED, FFP_MSG_QUEUE_START}));
}

struct BlockingGet {
    FFMessageQueue *q;
    int result;
    int what;
    Uint64 returned_at;
};

// Runs one blocking get, records its result and code, frees any payload, then stamps the time it
// returned.
int blocking_get_thread(void *arg)
{
    BlockingGet *b = (BlockingGet *)arg;
    FFMessage msg;
    b->result = msg_queue_get(b->q, &msg, 1);
    b->what = b->result == 1 ? msg.what : -1;
    if (b->result == 1)
        msg_free_res(&msg);
    b->returned_at = SDL_GetTickHR();
    return 0;
}

TEST(MsgQueue, BlockingGetWakesOnPutAndOnAbort)
{
    struct Case {
        const char *name;
        bool abort;
        int expected_result;
        int expected_what;
    };
    for (const Case &c : {Case{"put", false, 1, FFP_REQ_START}, Case{"abort", true, -1, -1}}) {
        SCOPED_TRACE(c.name);
        Queue t;
        msg_queue_start(&t.q);
        msg_queue_flush(&t.q);
        BlockingGet b = {&t.q, 0, 0, 0};
        SDL_Thread th;
        ASSERT_NE(SDL_CreateThreadEx(&th, blocking_get_thread, &b, "msg_get"), nullptr);
        // Gives the thread time to enter the blocking get before the wake.
        SDL_Delay(100);
        Uint64 woke_at = SDL_GetTickHR();
        if (c.abort)
            msg_queue_abort(&t.q);
        else
            msg_queue_put_simple1(&t.q, FFP_REQ_START);
        SDL_WaitThread(&th, nullptr);
        EXPECT_EQ(b.result, c.expected_result);
        EXPECT_EQ(b.what, c.expected_what);
        // The thread returned after the wake and within 1 s, so it was blocked and the wake
        // reached it.
        EXPECT_GE(b.returned_at, woke_at);
        EXPECT_LT(b.returned_at - woke_at, 1000u);
    }
}

TEST(MsgQueue, NullQueueIsIgnored)
{
    FFMessage msg;
    EXPECT_EQ(msg_queue_put_simple1(nullptr, FFP_REQ_START), -1);
    EXPECT_EQ(msg_queue_get(nullptr, &msg, 1), -1);
    msg_queue_remove(nullptr, FFP_REQ_START);
    msg_queue_abort(nullptr);
    msg_queue_start(nullptr);
    msg_queue_flush(nullptr);
    msg_queue_destroy(nullptr);
    msg_free_res(nullptr);
    EXPECT_STREQ(ffp_msg_name(FFP_MSG_VIDEO_DECODER_OPEN), "FFP_MSG_VIDEO_DECODER_OPEN");
    // For the code 12 the test expects "unknown".
    EXPECT_STREQ(ffp_msg_name(12), "unknown");
}

}  // namespace
