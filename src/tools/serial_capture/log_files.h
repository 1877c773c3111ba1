// The calls the log makes to its file and its folder, as one struct of functions, so that a
// test can give the log an in-memory file (tests/support/fake_log_files.h) where the program
// gives it the system's (platform.h). Each says what its platform_* namesake says.
#ifndef SERIAL_CAPTURE_LOG_FILES_H
#define SERIAL_CAPTURE_LOG_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

// `file` is what `open` gave: the system's stream, or a test's file.
struct LogFiles {
    void* (*open)(const char* path, PlatformFailure* failure);
    void (*close)(void* file);
    bool (*append)(void* file, const std::string& text, uint32_t* code);
    int64_t (*size)(void* file, bool remote);
    bool (*readAt)(void* file, int64_t offset, size_t size, bool remote, std::string* bytes);
    int64_t (*offset)(void* file);
    bool (*cut)(void* file, int64_t size);
    bool (*sync)(void* file, uint32_t* code);
    int (*lastByte)(void* file, int64_t size);
    bool (*replaced)(void* file, const char* path);
    bool (*present)(const char* path);
    int64_t (*links)(void* file);
    bool (*remote)(void* file);
    bool (*folderVolumes)(const char* logPath, uint64_t* on, uint64_t* around);
    bool (*folderVolume)(const char* logPath, uint64_t* on);
    void (*takeInstancesTurn)(void* file);
    void (*endInstancesTurn)(void* file);
    void (*trimEndInturn)(void* file);
};

// The system's: each call its platform_* function.
const LogFiles* system_log_files();

#endif
