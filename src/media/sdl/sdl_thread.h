// Joinable named threads. Linux keeps at most 15 characters of a thread name; the record
// keeps the full name (up to 31).
#pragma once

#include "media/sdl/sdl_stdinc.h"

#include <pthread.h>

typedef enum SDL_ThreadPriority {
    SDL_THREAD_PRIORITY_LOW = 0,
    SDL_THREAD_PRIORITY_NORMAL = 1,
    SDL_THREAD_PRIORITY_HIGH = 2,
} SDL_ThreadPriority;

typedef struct SDL_Thread {
    pthread_t id;
    int (*func)(void *);
    void *data;
    char name[32];
    int retval;
    int started;  // 1 between a successful create and the join/detach
} SDL_Thread;

// Starts fn(arg) on a new thread that names itself; the record is filled by the call and
// must outlive the thread. Returns the record, or NULL when no thread could be started.
SDL_Thread *SDL_CreateThreadEx(SDL_Thread *thread, int (*fn)(void *), void *data, const char *name);
// Joins; stores fn's result in *status (if given). Ignores a record that was never started.
void SDL_WaitThread(SDL_Thread *thread, int *status);
void SDL_DetachThread(SDL_Thread *thread);
// Applies to the calling thread: 0 minimum, 2 maximum, otherwise the middle of the range.
int SDL_SetThreadPriority(SDL_ThreadPriority priority);
