/*
 * Keeps a mutex-guarded singly linked FIFO of FFMessage nodes. Any thread can fill it, and a
 * consumer can drain it, waiting on a condition while it is empty. Nodes taken off the queue go to
 * a recycle list, later puts reuse them, and only msg_queue_destroy frees them. After
 * msg_queue_init the queue is aborted: puts and gets return -1 until msg_queue_start clears the
 * flag, and msg_queue_abort sets it again and wakes waiters. Each payload travels with its release
 * function: the queue calls it on flush and remove, and get hands the payload to the caller.
 */
#include "media/msg/ff_ffmsg_queue.h"

#include <stdlib.h>
#include <string.h>

// Release function for the payloads that msg_queue_put_simple4 copies into malloc'ed buffers.
static void payload_free_default(void *obj)
{
    free(obj);
}

static void msg_release_payload(FFMessage *msg)
{
    // Clearing obj and free_l means a recycled node can never release the same payload twice.
    if (msg->obj) {
        // A payload without a release function is only detached here, never freed.
        if (msg->free_l)
            msg->free_l(msg->obj);
        msg->obj = NULL;
    }
    msg->free_l = NULL;
}

void msg_free_res(FFMessage *msg)
{
    // Safe to call twice on the same message: the first call nulls obj.
    if (!msg)
        return;
    msg_release_payload(msg);
}

int msg_queue_init(FFMessageQueue *q)
{
    if (!q)
        return -1;
    // memset leaves both lists empty and every counter at zero.
    memset(q, 0, sizeof(*q));
    q->mutex = SDL_CreateMutex();
    q->cond = SDL_CreateCond();
    if (!q->mutex || !q->cond) {
        // Whichever creation failed, the other handle is released as well, and -2 is returned.
        SDL_DestroyMutexP(&q->mutex);
        SDL_DestroyCondP(&q->cond);
        return -2;
    }
    // Starting aborted means nothing can be put or got before msg_queue_start.
    q->abort_request = 1;
    return 0;
}

// Caller holds the lock.
static void msg_queue_flush_l(FFMessageQueue *q)
{
    FFMessage *msg = q->first_msg;
    while (msg) {
        FFMessage *next = msg->next;
        msg_release_payload(msg);
        // Payloads are released but nodes are kept, pushed onto the front of the recycle list.
        msg->next = q->recycle_msg;
        q->recycle_msg = msg;
        msg = next;
    }
    q->first_msg = NULL;
    q->last_msg = NULL;
    q->nb_messages = 0;
}

void msg_queue_flush(FFMessageQueue *q)
{
    // A null mutex means the queue was never initialised or has been destroyed.
    if (!q || !q->mutex)
        return;
    SDL_LockMutex(q->mutex);
    msg_queue_flush_l(q);
    SDL_UnlockMutex(q->mutex);
}

void msg_queue_destroy(FFMessageQueue *q)
{
    if (!q || !q->mutex)
        return;
    SDL_LockMutex(q->mutex);
    // Flushing first moves the queued nodes onto the recycle list, so the loop below frees them
    // too.
    msg_queue_flush_l(q);
    while (q->recycle_msg) {
        FFMessage *msg = q->recycle_msg;
        q->recycle_msg = msg->next;
        free(msg);
    }
    SDL_UnlockMutex(q->mutex);
    // Any thread blocked in msg_queue_get must have been woken by msg_queue_abort and have left
    // before the condition is destroyed here.
    SDL_DestroyMutexP(&q->mutex);
    SDL_DestroyCondP(&q->cond);
}

void msg_queue_abort(FFMessageQueue *q)
{
    if (!q || !q->mutex)
        return;
    SDL_LockMutex(q->mutex);
    q->abort_request = 1;
    // Broadcast wakes every blocked get. Each one sees the flag and returns -1.
    SDL_CondBroadcast(q->cond);
    SDL_UnlockMutex(q->mutex);
}

// Caller holds the lock.
static int msg_queue_put_l(FFMessageQueue *q, const FFMessage *msg)
{
    // When aborted the payload is left untouched, so the caller keeps ownership of it.
    if (q->abort_request)
        return -1;
    FFMessage *node = q->recycle_msg;
    if (node) {
        q->recycle_msg = node->next;
        // Example: three puts, one get and one more put give alloc_count 3 and recycle_count 1.
        q->recycle_count++;
    } else {
        node = (FFMessage *)malloc(sizeof(FFMessage));
        if (!node)
            return -2;
        q->alloc_count++;
    }
    *node = *msg;
    // The whole struct is copied, including obj and free_l. From here on the queue owns the
    // payload.
    node->next = NULL;
    if (q->last_msg)
        q->last_msg->next = node;
    else
        q->first_msg = node;
    q->last_msg = node;
    q->nb_messages++;
    // Exactly one message was added, so waking one waiter is enough.
    SDL_CondSignal(q->cond);
    return 0;
}

int msg_queue_put(FFMessageQueue *q, const FFMessage *msg)
{
    if (!q || !q->mutex || !msg)
        return -1;
    // A payload nobody can release would leak with every message.
    if (msg->obj && !msg->free_l)
        return -1;
    SDL_LockMutex(q->mutex);
    int rc = msg_queue_put_l(q, msg);
    SDL_UnlockMutex(q->mutex);
    return rc;
}

void msg_queue_start(FFMessageQueue *q)
{
    if (!q || !q->mutex)
        return;
    SDL_LockMutex(q->mutex);
    // The flag is cleared first so the start message gets past the abort check in msg_queue_put_l.
    q->abort_request = 0;
    FFMessage msg;
    memset(&msg, 0, sizeof(msg));
    msg.what = FFP_MSG_QUEUE_START;
    msg_queue_put_l(q, &msg);
    SDL_UnlockMutex(q->mutex);
}

int msg_queue_put_simple3(FFMessageQueue *q, int what, int arg1, int arg2)
{
    FFMessage msg;
    memset(&msg, 0, sizeof(msg));
    msg.what = what;
    msg.arg1 = arg1;
    msg.arg2 = arg2;
    return msg_queue_put(q, &msg);
}

int msg_queue_put_simple1(FFMessageQueue *q, int what)
{
    return msg_queue_put_simple3(q, what, 0, 0);
}

int msg_queue_put_simple2(FFMessageQueue *q, int what, int arg1)
{
    return msg_queue_put_simple3(q, what, arg1, 0);
}

int msg_queue_put_simple4(FFMessageQueue *q, int what, int arg1, int arg2, const void *obj, int obj_len)
{
    if (!q || !q->mutex)
        return -1;
    // A null obj is allowed only with obj_len 0, which gives a payload of one zero byte.
    if (obj_len < 0 || (obj_len > 0 && !obj))
        return -1;
    FFMessage msg;
    memset(&msg, 0, sizeof(msg));
    msg.what = what;
    msg.arg1 = arg1;
    msg.arg2 = arg2;
    // One spare zero byte so that text payloads are always terminated.
    void *copy = malloc((size_t)obj_len + 1);
    if (!copy)
        return -2;
    if (obj_len > 0)
        memcpy(copy, obj, (size_t)obj_len);
    ((char *)copy)[obj_len] = '\0';
    msg.obj = copy;
    msg.free_l = payload_free_default;
    int rc = msg_queue_put(q, &msg);
    // The queue did not take ownership, so the copy is freed here.
    if (rc < 0)
        free(copy);
    return rc;
}

int msg_queue_get(FFMessageQueue *q, FFMessage *msg, int block)
{
    if (!q || !q->mutex || !msg)
        return -1;
    int rc;
    SDL_LockMutex(q->mutex);
    for (;;) {
        // Abort is checked before the queue contents and again after each wakeup. Once aborted,
        // messages still queued are not delivered.
        if (q->abort_request) {
            rc = -1;
            break;
        }
        FFMessage *node = q->first_msg;
        if (node) {
            q->first_msg = node->next;
            // last_msg is cleared when the queue empties, so the next put links from first_msg.
            if (!q->first_msg)
                q->last_msg = NULL;
            q->nb_messages--;
            *msg = *node;
            msg->next = NULL;
            // The caller owns the payload now.
            node->obj = NULL;
            node->free_l = NULL;
            node->next = q->recycle_msg;
            q->recycle_msg = node;
            rc = 1;
            break;
        }
        if (!block) {
            rc = 0;
            break;
        }
        // The wait releases the lock. The loop checks again because a wakeup can find the queue
        // empty or aborted.
        SDL_CondWait(q->cond, q->mutex);
    }
    SDL_UnlockMutex(q->mutex);
    return rc;
}

void msg_queue_remove(FFMessageQueue *q, int what)
{
    if (!q || !q->mutex)
        return;
    SDL_LockMutex(q->mutex);
    // An aborted queue is left as it is.
    if (!q->abort_request && q->first_msg) {
        // The link pointer lets the head and inner nodes be unlinked the same way.
        FFMessage **link = &q->first_msg;
        FFMessage *last = NULL;
        while (*link) {
            FFMessage *node = *link;
            if (node->what == what) {
                *link = node->next;
                msg_release_payload(node);
                node->next = q->recycle_msg;
                q->recycle_msg = node;
                q->nb_messages--;
            } else {
                last = node;
                link = &node->next;
            }
        }
        // The last node kept becomes the tail. Example: removing code A from A, B, A leaves B as
        // the tail; removing every node leaves NULL.
        q->last_msg = last;
    }
    SDL_UnlockMutex(q->mutex);
}

int msg_queue_count(FFMessageQueue *q)
{
    if (!q || !q->mutex)
        return 0;
    SDL_LockMutex(q->mutex);
    // A snapshot only: the count may change as soon as the lock is released.
    int n = q->nb_messages;
    SDL_UnlockMutex(q->mutex);
    return n;
}

const char *ffp_msg_name(int what)
{
    // A code with no case here, such as 999, gives "unknown".
    switch (what) {
    case FFP_MSG_QUEUE_START: return "FFP_MSG_QUEUE_START";
    case FFP_MSG_ERROR: return "FFP_MSG_ERROR";
    case FFP_MSG_PREPARED: return "FFP_MSG_PREPARED";
    case FFP_MSG_COMPLETED: return "FFP_MSG_COMPLETED";
    case FFP_MSG_VIDEO_SIZE_CHANGED: return "FFP_MSG_VIDEO_SIZE_CHANGED";
    case FFP_MSG_SAR_CHANGED: return "FFP_MSG_SAR_CHANGED";
    case FFP_MSG_VIDEO_RENDERING_START: return "FFP_MSG_VIDEO_RENDERING_START";
    case FFP_MSG_AUDIO_RENDERING_START: return "FFP_MSG_AUDIO_RENDERING_START";
    case FFP_MSG_VIDEO_ROTATION: return "FFP_MSG_VIDEO_ROTATION";
    case FFP_MSG_AUDIO_FIRST_DECODED: return "FFP_MSG_AUDIO_FIRST_DECODED";
    case FFP_MSG_VIDEO_FIRST_DECODED: return "FFP_MSG_VIDEO_FIRST_DECODED";
    case FFP_MSG_INPUT_OPENED: return "FFP_MSG_INPUT_OPENED";
    case FFP_MSG_STREAM_INFO_FOUND: return "FFP_MSG_STREAM_INFO_FOUND";
    case FFP_MSG_COMPONENTS_OPENED: return "FFP_MSG_COMPONENTS_OPENED";
    case FFP_MSG_BUFFERING_START: return "FFP_MSG_BUFFERING_START";
    case FFP_MSG_BUFFERING_END: return "FFP_MSG_BUFFERING_END";
    case FFP_MSG_BUFFERING_PROGRESS: return "FFP_MSG_BUFFERING_PROGRESS";
    case FFP_MSG_BUFFERING_BYTES: return "FFP_MSG_BUFFERING_BYTES";
    case FFP_MSG_BUFFERING_TIME: return "FFP_MSG_BUFFERING_TIME";
    case FFP_MSG_SEEK_COMPLETE: return "FFP_MSG_SEEK_COMPLETE";
    case FFP_MSG_STATE_CHANGED: return "FFP_MSG_STATE_CHANGED";
    case FFP_MSG_TIMED_TEXT_UPDATE: return "FFP_MSG_TIMED_TEXT_UPDATE";
    case FFP_MSG_ACCURATE_SEEK_DONE: return "FFP_MSG_ACCURATE_SEEK_DONE";
    case FFP_MSG_FRAME_AT_TIME_STATE: return "FFP_MSG_FRAME_AT_TIME_STATE";
    case FFP_MSG_VIDEO_DECODER_OPEN: return "FFP_MSG_VIDEO_DECODER_OPEN";
    case FFP_REQ_START: return "FFP_REQ_START";
    case FFP_REQ_PAUSE: return "FFP_REQ_PAUSE";
    case FFP_REQ_SEEK: return "FFP_REQ_SEEK";
    default: return "unknown";
    }
}
