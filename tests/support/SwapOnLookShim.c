/* Puts another file in a path's place between a program's looks at it: the
 * first stat of the armed path sees the original, and from then on (or from
 * the first open, whichever comes first) the replacement is there. Linked into
 * a test executable with its symbols exported, like KillPointsShim.c. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static char g_path[PATH_MAX];
static char g_replacement[PATH_MAX];
static int g_armed;

void tarvel_swap_on_look(const char* path, const char* replacement) {
    g_armed = 0;
    if (!path || !replacement || strlen(path) >= PATH_MAX || strlen(replacement) >= PATH_MAX) return;
    strcpy(g_path, path);
    strcpy(g_replacement, replacement);
    g_armed = 1;
}

static int Armed(const char* path) { return g_armed && path && strcmp(path, g_path) == 0; }

static void Swap(void) {
    g_armed = 0;
    rename(g_replacement, g_path);
}

#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, #name))

int stat(const char* path, struct stat* st) {
    int rc = NEXT(stat, int (*)(const char*, struct stat*))(path, st);
    if (Armed(path)) Swap();
    return rc;
}

static void OnOpen(const char* path) {
    if (Armed(path)) Swap();
}

#include "tests/support/OpenHook.h"

FILE* fopen(const char* path, const char* how) {
    if (Armed(path)) Swap();
    return NEXT(fopen, FILE * (*)(const char*, const char*))(path, how);
}

FILE* fopen64(const char* path, const char* how) {
    if (Armed(path)) Swap();
    return NEXT(fopen64, FILE * (*)(const char*, const char*))(path, how);
}
