// Preloaded into the program under test (LD_PRELOAD): every fdatasync takes 20 ms more, as on a
// slow disk or share, so that a backlog of held records takes far longer than the ending.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern "C" int fdatasync(int fd) {
    struct timespec pause = {0, 20L * 1000L * 1000L};
    nanosleep(&pause, nullptr);
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}
