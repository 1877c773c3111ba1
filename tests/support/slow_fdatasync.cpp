// Preloaded into the program under test (LD_PRELOAD): every fdatasync takes SLOW_FDATASYNC_MS
// more (20 if unset), as on a slow disk or share, so that a backlog of held records takes far
// longer than the ending, or a record takes longer than a token stays.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int fdatasync(int fd) {
    const char* named = std::getenv("SLOW_FDATASYNC_MS");
    long ms = named != nullptr ? std::atol(named) : 20;
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000L * 1000L};
    nanosleep(&pause, nullptr);
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}
