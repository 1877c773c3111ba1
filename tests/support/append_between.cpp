// Preloaded into the program under test (LD_PRELOAD): once, when the program reads the last
// byte of a log whose name ends "APPENDED.csv", another program's line is appended to it
// first, as a writer that takes no turn does between the program's look at the end and its
// write.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace {

bool appended = false;

bool names_the_log(int fd) {
    const char kLog[] = "APPENDED.csv";
    char link[64];
    char target[4096];
    std::strcpy(link, "/proc/self/fd/");
    int at = static_cast<int>(std::strlen(link));
    char digits[16];
    int count = 0;
    for (int rest = fd; count == 0 || rest > 0; rest /= 10) {
        digits[count++] = static_cast<char>('0' + rest % 10);
    }
    while (count > 0) {
        link[at++] = digits[--count];
    }
    link[at] = '\0';
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < static_cast<ssize_t>(sizeof kLog - 1)) {
        return false;
    }
    target[length] = '\0';
    return std::strcmp(target + length - (sizeof kLog - 1), kLog) == 0;
}

ssize_t read_after_an_append(int fd, void* buffer, size_t size, off_t offset) {
    if (!appended && size == 1 && fd >= 0 && names_the_log(fd)) {
        appended = true;
        const char kLine[] = "OP,APPENDED-LINE\r\n";
        // The log's descriptor appends: the line lands at the file's end.
        ssize_t ignored = static_cast<ssize_t>(syscall(SYS_write, fd, kLine, sizeof kLine - 1));
        (void)ignored;
    }
    return static_cast<ssize_t>(syscall(SYS_pread64, fd, buffer, size, offset));
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    return read_after_an_append(fd, buffer, size, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
    return read_after_an_append(fd, buffer, size, offset);
}
