// The engine message queue: any engine thread puts, the handle's message thread gets.
// Spent nodes are recycled, never freed while the queue lives.
#pragma once

#include "media/msg/ff_ffmsg.h"
#include "media/sdl/sdl_mutex.h"

typedef struct FFMessage {
    int what;
    int arg1;
    int arg2;
    void *obj;                   // owned payload or NULL
    void (*free_l)(void *obj);   // releases obj
    struct FFMessage *next;
} FFMessage;

typedef struct FFMessageQueue {
    FFMessage *first_msg;
    FFMessage *last_msg;
    int nb_messages;
    int abort_request;
    SDL_mutex *mutex;
    SDL_cond *cond;
    FFMessage *recycle_msg;
    int recycle_count;  // puts served from the recycle list
    int alloc_count;    // nodes allocated
} FFMessageQueue;

// Releases the payload of a message the caller got from msg_queue_get.
void msg_free_res(FFMessage *msg);

// Zero-fills, creates the lock and condition; the queue starts aborted. 0 or -2.
int msg_queue_init(FFMessageQueue *q);
// Flushes and frees every node, the lock and the condition.
void msg_queue_destroy(FFMessageQueue *q);
// Sets the abort flag and wakes a blocked get.
void msg_queue_abort(FFMessageQueue *q);
// Clears the abort flag and puts FFP_MSG_QUEUE_START.
void msg_queue_start(FFMessageQueue *q);
// Drops every queued message (payloads released, nodes recycled).
void msg_queue_flush(FFMessageQueue *q);

// 0 queued, -1 aborted, -2 out of memory. The node takes a copy of *msg including its payload
// pointer and release function (ownership passes to the queue only on success).
int msg_queue_put(FFMessageQueue *q, const FFMessage *msg);
int msg_queue_put_simple1(FFMessageQueue *q, int what);
int msg_queue_put_simple2(FFMessageQueue *q, int what, int arg1);
int msg_queue_put_simple3(FFMessageQueue *q, int what, int arg1, int arg2);
// The len payload bytes are copied into a buffer owned by the message.
int msg_queue_put_simple4(FFMessageQueue *q, int what, int arg1, int arg2, const void *obj, int obj_len);

// 1 with a message in *msg (the caller owns its payload: msg_free_res), 0 when empty and
// non-blocking, -1 when aborted (also while blocked).
int msg_queue_get(FFMessageQueue *q, FFMessage *msg, int block);
// Drops every queued message with this code, keeping the others in order.
void msg_queue_remove(FFMessageQueue *q, int what);
// Number of queued messages.
int msg_queue_count(FFMessageQueue *q);
