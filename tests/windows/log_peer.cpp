// Another Windows program at the log while serial_capture runs: reads it, appends to it, or
// tries to delete or rename it, or holds it unshared. Prints "ok" or the system's code;
// exits 0 only on success.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record_turn.h"

namespace {

int fail(const char* what) {
    std::printf("%s failed,ERR:0x%08lX\n", what, GetLastError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: log_peer read|append|delete|rename|hold|turn PATH [TEXT|NEWPATH|RELEASE-FILE]\n");
        return 2;
    }
    const char* command = argv[1];
    const char* path = argv[2];
    if (std::strcmp(command, "read") == 0) {
        // The runtime's fopen shares reading and writing, as most programs' opens do.
        FILE* file = std::fopen(path, "rb");
        if (file == nullptr) {
            return fail("fopen");
        }
        _setmode(_fileno(stdout), _O_BINARY);  // the log's bytes as they are
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            std::fwrite(buffer, 1, n, stdout);
        }
        return 0;
    }
    if (std::strcmp(command, "append") == 0 && argc == 4) {
        FILE* file = std::fopen(path, "ab");
        if (file == nullptr) {
            return fail("fopen");
        }
        std::fputs(argv[3], file);
        if (std::fclose(file) != 0) {
            return fail("fclose");
        }
        std::printf("ok\n");
        return 0;
    }
    if (std::strcmp(command, "delete") == 0) {
        if (!DeleteFileA(path)) {
            return fail("DeleteFile");
        }
        std::printf("ok\n");
        return 0;
    }
    if (std::strcmp(command, "rename") == 0 && argc == 4) {
        if (!MoveFileA(path, argv[3])) {
            return fail("MoveFile");
        }
        std::printf("ok\n");
        return 0;
    }
    if (std::strcmp(command, "hold") == 0 && argc == 4) {
        // Holds the file open, sharing nothing, until the release file exists.
        HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return fail("CreateFile");
        }
        std::printf("holding\n");
        std::fflush(stdout);
        while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) {
            Sleep(10);
        }
        CloseHandle(file);
        return 0;
    }
    if (std::strcmp(command, "turn") == 0 && argc == 4) {
        // Takes the instances' turn on the log, as the tool does for a record, and keeps it
        // until the release file exists: an instance whose record never finishes.
        HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return fail("CreateFile");
        }
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(kRecordTurnOffset);
        at.OffsetHigh = static_cast<DWORD>(kRecordTurnOffset >> 32);
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
            return fail("LockFileEx");
        }
        std::printf("holding\n");
        std::fflush(stdout);
        while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) {
            Sleep(10);
        }
        UnlockFileEx(file, 0, 1, 0, &at);
        CloseHandle(file);
        return 0;
    }
    std::fprintf(stderr, "log_peer: unknown command %s\n", command);
    return 2;
}
