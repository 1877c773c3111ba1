// The physical floor for capture: the same console line and the same record as
// serial_capture writes, N times, with one system write each and nothing else. "durable"
// also makes each record durable (fdatasync, FlushFileBuffers); "per-record" adds the one
// other call the tool makes per record: on Linux it asks whether the log still has a name,
// on Windows it sets the console's title.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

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
static Sink open_log(const char* path) { return open(path, O_WRONLY | O_CREAT | O_APPEND, 0644); }
static void put(Sink sink, const char* bytes, size_t size) {
    ssize_t written = write(sink, bytes, size);
    (void)written;
}
static void sync(Sink sink) { fdatasync(sink); }
static void per_record(Sink sink, unsigned long) {
    struct stat info;
    fstat(sink, &info);
}
#endif

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: floor COUNT LOG [durable|per-record]\n");
        return 2;
    }
    bool durable = argc == 4 && std::strcmp(argv[3], "durable") == 0;
    bool perRecord = argc == 4 && std::strcmp(argv[3], "per-record") == 0;
    unsigned long count = std::strtoul(argv[1], nullptr, 10);
    Sink console = console_sink();
    Sink log = open_log(argv[2]);
    char line[64];
    char record[64];
    for (unsigned long i = 1; i <= count; ++i) {
        int lineLength = std::snprintf(line, sizeof line, "SN:%016lu\n", i);
        int recordLength = std::snprintf(record, sizeof record, "SN,%016lu\r\n", i);
        put(console, line, static_cast<size_t>(lineLength));
        put(log, record, static_cast<size_t>(recordLength));
        if (perRecord) {
            per_record(log, i);
        }
        if (durable) {
            sync(log);
        }
    }
    return 0;
}
