/*
 * Runs functions on named, joinable POSIX threads whose records the caller provides and keeps
 * alive. SDL_CreateThreadEx fills the record and starts sdl_thread_run, which names the thread,
 * calls the function and stores its result in the record. SDL_WaitThread or SDL_DetachThread then
 * clears the started flag, so each record is joined or detached once and later calls on it are
 * ignored.
 */
#include "media/sdl/sdl_thread.h"

extern "C" {
#include <libavutil/log.h>
}

#include <sched.h>
#include <string.h>

static void *sdl_thread_run(void *arg)
{
    SDL_Thread *thread = (SDL_Thread *)arg;
    // Linux rejects names longer than 15 characters; keep the prefix rather than no name.
    char short_name[16];
    // A 31-character name keeps its first 15 characters; an empty name leaves the thread unnamed
    // by this code.
    strncpy(short_name, thread->name, sizeof(short_name) - 1);
    short_name[sizeof(short_name) - 1] = '\0';
    if (short_name[0])
        pthread_setname_np(pthread_self(), short_name);
    // The result goes into the record for SDL_WaitThread; the pthread return value itself is
    // unused.
    thread->retval = thread->func(thread->data);
    return NULL;
}

SDL_Thread *SDL_CreateThreadEx(SDL_Thread *thread, int (*fn)(void *), void *data, const char *name)
{
    if (!thread || !fn)
        return NULL;
    thread->func = fn;
    thread->data = data;
    thread->retval = 0;
    thread->started = 0;
    memset(thread->name, 0, sizeof(thread->name));
    if (name)
        strncpy(thread->name, name, sizeof(thread->name) - 1);
    int rc = pthread_create(&thread->id, NULL, sdl_thread_run, thread);
    if (rc != 0) {
        av_log(NULL, AV_LOG_ERROR, "SDL_CreateThreadEx(%s): pthread_create failed (%d)\n", thread->name, rc);
        return NULL;
    }
    thread->started = 1;
    return thread;
}

void SDL_WaitThread(SDL_Thread *thread, int *status)
{
    if (!thread || !thread->started)
        return;
    pthread_join(thread->id, NULL);
    thread->started = 0;
    if (status)
        *status = thread->retval;
}

void SDL_DetachThread(SDL_Thread *thread)
{
    if (!thread || !thread->started)
        return;
    pthread_detach(thread->id);
    thread->started = 0;
}

int SDL_SetThreadPriority(SDL_ThreadPriority priority)
{
    struct sched_param sched;
    int policy;
    pthread_t self = pthread_self();
    if (pthread_getschedparam(self, &policy, &sched) != 0) {
        av_log(NULL, AV_LOG_ERROR, "pthread_getschedparam() failed\n");
        return -1;
    }
    int min_priority = sched_get_priority_min(policy);
    int max_priority = sched_get_priority_max(policy);
    // For a policy whose range is 1 to 99, low gives 1, high gives 99 and normal gives 1 + 98 / 2
    // = 50.
    if (priority == SDL_THREAD_PRIORITY_LOW)
        sched.sched_priority = min_priority;
    else if (priority == SDL_THREAD_PRIORITY_HIGH)
        sched.sched_priority = max_priority;
    else
        sched.sched_priority = min_priority + (max_priority - min_priority) / 2;
    if (pthread_setschedparam(self, policy, &sched) != 0) {
        av_log(NULL, AV_LOG_ERROR, "pthread_setschedparam() failed\n");
        return -1;
    }
    return 0;
}
