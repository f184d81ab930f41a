/* Broken core libraries for the program's start-up failures. Each build
 * defines what its library leaves out. */
#include <stdint.h>
#include <stddef.h>

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#ifndef WITHOUT_MAIN_ARGS
EXPORT char **quillon_core_main_args(int32_t *count)
{
    *count = 0;
#ifdef NULL_ANSWER
    return NULL;
#else
    static char *none[1] = {NULL};
    return none;
#endif
}
#endif

#ifndef WITHOUT_FREE_ARGS
EXPORT void free_c_args(char **args, int32_t count)
{
    (void)args;
    (void)count;
}
#endif
