/* Broken core libraries for the program's start-up failures. Each build
 * defines what its library leaves out. */
#include <stdint.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#ifdef WITH_TEXTS
/* A working core: two start-up texts, and the name and install switch that
 * the environment asks for. */
static char *copy(const char *text)
{
    char *out = malloc(strlen(text) + 1);
    strcpy(out, text);
    return out;
}

EXPORT char **quillon_core_main_args(int32_t *count)
{
    char **texts = malloc(2 * sizeof(char *));
    texts[0] = copy("--from-core");
    texts[1] = copy("two words");
    *count = 2;
    return texts;
}

EXPORT void free_c_args(char **args, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        free(args[i]);
    free(args);
}

EXPORT int32_t quillon_is_disable_installation(void)
{
    const char *value = getenv("TEST_CORE_DISABLE_INSTALLATION");
    return value && strcmp(value, "1") == 0;
}

EXPORT int32_t get_quillon_app_name(uint16_t *buffer, int32_t length)
{
    const char *name = getenv("TEST_CORE_APP_NAME");
    if (!name || !*name)
        return 1;
    int32_t i = 0;
    for (; name[i] && i < length - 1; ++i)
        buffer[i] = (unsigned char)name[i];
    buffer[i] = 0;
    return 0;
}
#else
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
#endif
