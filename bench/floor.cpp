// The physical floor for capture: the same console line and the same record as
// serial_capture writes, N times, with one system write each and nothing else. "durable"
// also makes each record durable (fdatasync, FlushFileBuffers); "turn" writes each record
// inside the instances' turn (the lock on one byte far past the data), after reading the file's last byte, as the tool
// does; "durable-turn" does both; "turn-read-back" also reads the recent records back inside
// the turn, as the tool does at full speed: the last 4 KiB it wrote and the 128 bytes before;
// "per-record" adds the one other call the tool makes per record: on Linux it asks whether
// the log's path still names the open file, on Windows it sets the console's title.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "record_turn.h"

// What the tool reads back at most at a record: 4 KiB of records and 128 bytes before them.
static const size_t kReadBack = 4096 + 128;

#if defined(_WIN32)
#include <windows.h>
using Sink = HANDLE;
static Sink console_sink() { return GetStdHandle(STD_OUTPUT_HANDLE); }
static Sink open_log(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetFilePointer(file, 0, nullptr, FILE_END);
    return file;
}
static void put(Sink sink, const char* bytes, size_t size) {
    DWORD written = 0;
    WriteFile(sink, bytes, static_cast<DWORD>(size), &written, nullptr);
}
static void sync(Sink sink) { FlushFileBuffers(sink); }
static OVERLAPPED turn_byte() {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(kRecordTurnOffset);
    at.OffsetHigh = static_cast<DWORD>(kRecordTurnOffset >> 32);
    return at;
}
static void take_turn(Sink sink) {
    OVERLAPPED at = turn_byte();
    LockFileEx(sink, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}
static void end_turn(Sink sink) {
    OVERLAPPED at = turn_byte();
    UnlockFileEx(sink, 0, 1, 0, &at);
}
static int last_byte(Sink sink) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(sink, &size) || size.QuadPart <= 0) {
        return -1;
    }
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(size.QuadPart - 1);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    unsigned char last = 0;
    DWORD read = 0;
    ReadFile(sink, &last, 1, &read, &at);
    // The read moved the file pointer: appends go to the end again.
    SetFilePointer(sink, 0, nullptr, FILE_END);
    return last;
}
static bool read_back(Sink sink, long long offset, const char* expected, size_t size) {
    static char bytes[kReadBack];
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    bool same = ReadFile(sink, bytes, static_cast<DWORD>(size), &read, &at) && read == size &&
                std::memcmp(bytes, expected, size) == 0;
    SetFilePointer(sink, 0, nullptr, FILE_END);
    return same;
}
static void per_record(Sink, unsigned long count) {
    wchar_t title[64];
    swprintf(title, 64, L"serial_capture - SN.csv - %lu", count);
    SetConsoleTitleW(title);
}
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
using Sink = int;
static Sink console_sink() { return 1; }
static Sink open_log(const char* path) { return open(path, O_RDWR | O_CREAT | O_APPEND, 0644); }
static void put(Sink sink, const char* bytes, size_t size) {
    ssize_t written = write(sink, bytes, size);
    (void)written;
}
static void sync(Sink sink) { fdatasync(sink); }
static void turn_lock(Sink sink, short type) {
    struct flock turn = {};
    turn.l_type = type;
    turn.l_whence = SEEK_SET;
    turn.l_start = static_cast<off_t>(kRecordTurnOffset);
    turn.l_len = 1;
    fcntl(sink, F_OFD_SETLKW, &turn);
}
static void take_turn(Sink sink) { turn_lock(sink, F_WRLCK); }
static void end_turn(Sink sink) { turn_lock(sink, F_UNLCK); }
static int last_byte(Sink sink) {
    struct stat info;
    unsigned char byte = 0;
    if (fstat(sink, &info) != 0 || info.st_size <= 0 || pread(sink, &byte, 1, info.st_size - 1) != 1) {
        return -1;
    }
    return byte;
}
static bool read_back(Sink sink, long long offset, const char* expected, size_t size) {
    static char bytes[kReadBack];
    return pread(sink, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size) &&
           std::memcmp(bytes, expected, size) == 0;
}
static const char* logPath = nullptr;
static void per_record(Sink sink, unsigned long) {
    struct stat open;
    struct stat named;
    fstat(sink, &open);
    stat(logPath, &named);
}
#endif

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr,
                     "usage: floor COUNT LOG [durable|turn|durable-turn|turn-read-back|per-record]\n");
        return 2;
    }
    const char* mode = argc == 4 ? argv[3] : "";
    bool readBack = std::strcmp(mode, "turn-read-back") == 0;
    bool turn = std::strcmp(mode, "turn") == 0 || std::strcmp(mode, "durable-turn") == 0 || readBack;
    bool durable = std::strcmp(mode, "durable") == 0 || std::strcmp(mode, "durable-turn") == 0;
    bool perRecord = std::strcmp(mode, "per-record") == 0;
    unsigned long count = std::strtoul(argv[1], nullptr, 10);
    Sink console = console_sink();
    Sink log = open_log(argv[2]);
#if !defined(_WIN32)
    logPath = argv[2];
#endif
    char line[64];
    char record[64];
    // The last bytes written, as the tool keeps its recent records.
    static char recent[kReadBack];
    size_t recentLength = 0;
    // Where the next record lands: the floor is the one writer of a log that starts empty.
    long long offset = 0;
    unsigned long lost = 0;
    for (unsigned long i = 1; i <= count; ++i) {
        int lineLength = std::snprintf(line, sizeof line, "SN:%016lu\n", i);
        int recordLength = std::snprintf(record, sizeof record, "SN,%016lu\r\n", i);
        put(console, line, static_cast<size_t>(lineLength));
        if (turn) {
            take_turn(log);
            // After an unterminated line the record starts with a line end, as the tool's does.
            int last = last_byte(log);
            if (last >= 0 && last != '\n') {
                put(log, "\r\n", 2);
                offset += 2;
            }
            if (readBack && recentLength > 0 &&
                !read_back(log, offset - static_cast<long long>(recentLength), recent,
                           recentLength)) {
                ++lost;
            }
        }
        put(log, record, static_cast<size_t>(recordLength));
        size_t length = static_cast<size_t>(recordLength);
        if (recentLength + length > kReadBack) {
            size_t drop = recentLength + length - kReadBack;
            std::memmove(recent, recent + drop, recentLength - drop);
            recentLength -= drop;
        }
        std::memcpy(recent + recentLength, record, length);
        recentLength += length;
        offset += recordLength;
        if (perRecord) {
            per_record(log, i);
        }
        if (durable) {
            sync(log);
        }
        if (turn) {
            end_turn(log);
        }
    }
    if (lost > 0) {
        std::fprintf(stderr, "floor: %lu records not read back as written\n", lost);
        return 1;
    }
    return 0;
}
