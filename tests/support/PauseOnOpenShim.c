/* Holds the program's open of one path until the test lets it go: the
 * thread that opens the armed path waits inside open() while the test looks
 * at what the program shows meanwhile. Linked into a test executable with
 * its symbols exported, like SwapOnLookShim.c. Only other threads may open
 * the armed path: the test's own would wait for itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static char g_path[PATH_MAX];
static int g_armed;   /* read without the lock only through __atomic_load_n */
static int g_waiting; /* guarded by g_lock */

void tarvel_pause_on_open(const char* path) {
    if (!path || strlen(path) >= PATH_MAX) return;
    pthread_mutex_lock(&g_lock);
    strcpy(g_path, path);
    __atomic_store_n(&g_armed, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_lock);
}

/* Whether a thread waits in its open of the armed path now. */
int tarvel_open_paused(void) {
    pthread_mutex_lock(&g_lock);
    const int waiting = g_waiting;
    pthread_mutex_unlock(&g_lock);
    return waiting;
}

void tarvel_release_open(void) {
    pthread_mutex_lock(&g_lock);
    __atomic_store_n(&g_armed, 0, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_lock);
}

static void Pause(const char* path) {
    if (!path || !__atomic_load_n(&g_armed, __ATOMIC_ACQUIRE)) return;
    pthread_mutex_lock(&g_lock);
    if (g_armed && strcmp(path, g_path) == 0) {
        ++g_waiting;
        while (g_armed) pthread_cond_wait(&g_changed, &g_lock);
        --g_waiting;
    }
    pthread_mutex_unlock(&g_lock);
}

static void OnOpen(const char* path) { Pause(path); }

#include "tests/support/OpenHook.h"
