// Where the serial log goes, from the command line.
#ifndef SERIAL_CAPTURE_LOG_PATH_H
#define SERIAL_CAPTURE_LOG_PATH_H

#include <cstddef>
#include <cstdint>
#include <string>

// Room for the longest path the platform's classic calls take, terminating zero included.
constexpr size_t kPathBufferSize = 260;

// The path services the log path depends on, so that each platform's rules can be tried
// anywhere.
struct PathFacts {
    bool (*isRelative)(const char* path);
    uint32_t (*currentDirectory)(char* buffer, uint32_t size);
    void (*removeFileSpec)(char* path);
    uint32_t (*lastError)();
    char separator;
};

PathFacts platform_path_facts();

// A refused log path: the report text, its code, and the path it was about.
struct PathRefusal {
    const wchar_t* text;
    uint32_t code;
    std::string about;
};

// ERROR_FILENAME_EXCED_RANGE, on every platform, for a log path that will not fit.
constexpr uint32_t kPathTooLong = 0xCE;

// One argument names the log: taken as it is when absolute, otherwise placed beside the
// program (started by its full path) or in the current directory (started by a relative
// name). Otherwise the log is "SN.csv" in the current directory. Returns false, with
// `refusal` filled, when the path would not fit in `logPath` or the current directory cannot
// be read.
bool make_log_path(int argc, char** argv, const PathFacts& facts,
                   char (&logPath)[kPathBufferSize], PathRefusal* refusal);

// The log path as the operator should read it: a relative one under the current directory,
// as the system will open it.
std::string full_log_path(const char* logPath, const PathFacts& facts);

#endif
