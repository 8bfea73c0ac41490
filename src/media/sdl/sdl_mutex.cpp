/*
 * Wraps POSIX mutexes and condition variables in heap records that the create functions allocate
 * and the destroy functions free, and every call returns -1 for a NULL record. Condition variables
 * are bound to the monotonic clock at creation, and SDL_CondWaitTimeout computes its absolute
 * deadline on that same clock, so the two must stay paired.
 */
#include "media/sdl/sdl_mutex.h"

#include <errno.h>
#include <stdlib.h>
#include <time.h>

SDL_mutex *SDL_CreateMutex(void)
{
    SDL_mutex *mutex = (SDL_mutex *)calloc(1, sizeof(SDL_mutex));
    if (!mutex)
        return NULL;
    if (pthread_mutex_init(&mutex->id, NULL) != 0) {
        free(mutex);
        return NULL;
    }
    return mutex;
}

void SDL_DestroyMutex(SDL_mutex *mutex)
{
    if (!mutex)
        return;
    pthread_mutex_destroy(&mutex->id);
    free(mutex);
}

// Nulls the caller's pointer after destroying, so a second call on the same pointer does nothing.
void SDL_DestroyMutexP(SDL_mutex **mutex)
{
    if (!mutex)
        return;
    SDL_DestroyMutex(*mutex);
    *mutex = NULL;
}

int SDL_LockMutex(SDL_mutex *mutex)
{
    if (!mutex)
        return -1;
    return pthread_mutex_lock(&mutex->id) == 0 ? 0 : -1;
}

int SDL_UnlockMutex(SDL_mutex *mutex)
{
    if (!mutex)
        return -1;
    return pthread_mutex_unlock(&mutex->id) == 0 ? 0 : -1;
}

SDL_cond *SDL_CreateCond(void)
{
    SDL_cond *cond = (SDL_cond *)calloc(1, sizeof(SDL_cond));
    if (!cond)
        return NULL;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        free(cond);
        return NULL;
    }
    // Deadlines are computed on the monotonic clock; a wall-clock step must not change them.
    int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(&cond->id, &attr);
    pthread_condattr_destroy(&attr);
    // A failure of either setclock or init frees the record, so every condition handed out uses
    // the monotonic clock.
    if (rc != 0) {
        free(cond);
        return NULL;
    }
    return cond;
}

void SDL_DestroyCond(SDL_cond *cond)
{
    if (!cond)
        return;
    pthread_cond_destroy(&cond->id);
    free(cond);
}

void SDL_DestroyCondP(SDL_cond **cond)
{
    if (!cond)
        return;
    SDL_DestroyCond(*cond);
    *cond = NULL;
}

int SDL_CondSignal(SDL_cond *cond)
{
    if (!cond)
        return -1;
    return pthread_cond_signal(&cond->id) == 0 ? 0 : -1;
}

int SDL_CondBroadcast(SDL_cond *cond)
{
    if (!cond)
        return -1;
    return pthread_cond_broadcast(&cond->id) == 0 ? 0 : -1;
}

int SDL_CondWait(SDL_cond *cond, SDL_mutex *mutex)
{
    if (!cond || !mutex)
        return -1;
    return pthread_cond_wait(&cond->id, &mutex->id) == 0 ? 0 : -1;
}

int SDL_CondWaitTimeout(SDL_cond *cond, SDL_mutex *mutex, Uint32 ms)
{
    if (!cond || !mutex)
        return -1;
    // SDL_MUTEX_MAXWAIT means no deadline: the call becomes a plain wait.
    if (ms == SDL_MUTEX_MAXWAIT)
        return SDL_CondWait(cond, mutex);

    struct timespec deadline;
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
        return -1;
    // Deadline is now + ms, e.g. 1500 ms from 10 s 700,000,000 ns gives 11 s 1,200,000,000 ns,
    // which the carry turns into 12 s 200,000,000 ns.
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    // Retries after EINTR with the same absolute deadline, so interruptions do not lengthen the
    // total wait.
    for (;;) {
        int rc = pthread_cond_timedwait(&cond->id, &mutex->id, &deadline);
        if (rc == 0)
            return 0;
        if (rc == ETIMEDOUT)
            return SDL_MUTEX_TIMEDOUT;
        if (rc != EINTR)
            return -1;
    }
}
