// Where the serial log goes, from the command line.
#ifndef SERIAL_CAPTURE_LOG_PATH_H
#define SERIAL_CAPTURE_LOG_PATH_H

#include <cstddef>
#include <cstdint>
#include <string>

// The longest path the platform's classic calls take, in the characters the platform counts
// (UTF-16 units on Windows, bytes elsewhere), terminating zero included.
constexpr size_t kPathCharacters = 260;
// Room for such a path as the logic holds it: in UTF-8 on Windows, where a UTF-16 unit takes
// at most three bytes (a pair of them, four), and the terminating zero.
constexpr size_t kPathBufferSize = 3 * (kPathCharacters - 1) + 1;

// The path services the log path depends on, so that each platform's rules can be tried
// anywhere.
struct PathFacts {
    bool (*isRelative)(const char* path);
    uint32_t (*currentDirectory)(char* buffer, uint32_t size);
    void (*removeFileSpec)(char* path);
    std::string (*join)(const std::string& directory, const std::string& name);  // name in it
    uint32_t (*lastError)();
    char separator;
    size_t (*length)(const char* path);          // as the platform counts its limit
    bool (*namesAStream)(const char* path);      // a colon that would hide the log in a stream
    std::string (*fullPath)(const char* path);   // where the system opens it; empty: no such call
    bool (*isFolder)(const char* path);          // a folder stands at the path now
    bool (*dotsAreNames)(const char* path);      // "." and ".." would be opened as names
    uint32_t folderError;                        // the code for a log path that is a folder
};

PathFacts platform_path_facts();

// A refused log path: the report text, its code, the path it was about, and why, where the
// system's words for the code would not say it (empty: they do).
struct PathRefusal {
    const wchar_t* text;
    uint32_t code;
    std::string about;
    std::string words;
};

// ERROR_FILENAME_EXCED_RANGE, on every platform, for a log path that will not fit.
constexpr uint32_t kPathTooLong = 0xCE;
// ERROR_INVALID_NAME, for a log path whose colon would hide the records in a stream, or
// whose "." or ".." Windows would take as names.
constexpr uint32_t kPathNamesAStream = 0x7B;

// One argument names the log: taken as it is when absolute, otherwise placed beside the
// program (started by its full path) or in the current directory (started by a relative
// name). Otherwise the log is "SN.csv" in the current directory. Returns false, with
// `refusal` filled, when the path would pass the platform's limit, when a colon in it would
// name a stream or its dots would be names, when it ends with a separator or names a folder
// (no file can ever be opened there), or when the current directory cannot be read.
bool make_log_path(int argc, char** argv, const PathFacts& facts,
                   char (&logPath)[kPathBufferSize], PathRefusal* refusal);

// The log path as the operator should read it: the full path the system will open (a
// relative one under the current directory).
std::string full_log_path(const char* logPath, const PathFacts& facts);

#endif
