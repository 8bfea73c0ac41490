/*
 * Returns the environment value of name, or NULL for a NULL name.
 */
#include "media/sdl/sdl_stdinc.h"

#include <stdlib.h>

const char *SDL_getenv(const char *name)
{
    if (!name)
        return NULL;
    return getenv(name);
}
