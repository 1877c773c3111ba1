// Preloaded into the program under test (LD_PRELOAD): opening a file whose name ends
// "UNANSWERED.csv" never returns, as on a share or a hard mount whose server has gone.
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace {

int open_unless_unanswered(const char* path, int flags, mode_t mode) {
    const char kUnanswered[] = "UNANSWERED.csv";
    size_t length = std::strlen(path);
    if (length >= sizeof kUnanswered - 1 &&
        std::strcmp(path + length - (sizeof kUnanswered - 1), kUnanswered) == 0) {
        for (;;) {
            pause();
        }
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    va_end(rest);
    return open_unless_unanswered(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    va_end(rest);
    return open_unless_unanswered(path, flags, mode);
}
