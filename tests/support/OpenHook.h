/* open() and open64() for a test shim: each calls the shim's OnOpen(path)
 * first, then the real function. Included by exactly one source of a shim,
 * after <dlfcn.h>, <fcntl.h> and <stdarg.h> under _GNU_SOURCE. */
#pragma once

static void OnOpen(const char* path);

static int OpenMode(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0; }

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = OpenMode(flags, ap);
    va_end(ap);
    OnOpen(path);
    return ((int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open"))(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = OpenMode(flags, ap);
    va_end(ap);
    OnOpen(path);
    return ((int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64"))(path, flags, mode);
}
