// Plain mutexes and condition variables; timed waits run on the monotonic clock so that
// wall-clock jumps neither shorten nor stretch them.
#pragma once

#include "media/sdl/sdl_stdinc.h"

#include <pthread.h>

#define SDL_MUTEX_TIMEDOUT 1
#define SDL_MUTEX_MAXWAIT (~(Uint32)0)

typedef struct SDL_mutex {
    pthread_mutex_t id;
} SDL_mutex;

SDL_mutex *SDL_CreateMutex(void);
void SDL_DestroyMutex(SDL_mutex *mutex);
void SDL_DestroyMutexP(SDL_mutex **mutex);
int SDL_LockMutex(SDL_mutex *mutex);
int SDL_UnlockMutex(SDL_mutex *mutex);

typedef struct SDL_cond {
    pthread_cond_t id;
} SDL_cond;

SDL_cond *SDL_CreateCond(void);
void SDL_DestroyCond(SDL_cond *cond);
void SDL_DestroyCondP(SDL_cond **cond);
int SDL_CondSignal(SDL_cond *cond);
int SDL_CondBroadcast(SDL_cond *cond);
// 0 when woken, -1 on error.
int SDL_CondWait(SDL_cond *cond, SDL_mutex *mutex);
// 0 when woken, SDL_MUTEX_TIMEDOUT (1) after ms milliseconds, -1 on error. Callers re-check
// their condition in every case (spurious wake-ups are possible).
int SDL_CondWaitTimeout(SDL_cond *cond, SDL_mutex *mutex, Uint32 ms);
