/*
 * Adapts the platform's stream-based log functions to the untyped handles of LogFiles: entries
 * that take a handle turn it back into a FILE* and pass arguments and results straight through,
 * with no state kept here.
 */
#include "log_files.h"

#include <cstdio>

namespace {

// The cast is unchecked, so the handle must come from this table's own open; one from another
// LogFiles would be used as a FILE* it is not.
FILE* stream_of(void* file) { return static_cast<FILE*>(file); }

// Entries are matched to the struct's fields by position alone. Swapping two of the same
// signature, such as the calls that take and end the instances' turn, would still compile.
const LogFiles kSystem = {
    [](const char* path, PlatformFailure* failure) -> void* {
        return platform_open_log(path, failure);
    },
    [](void* file) { platform_close_log(stream_of(file)); },
    [](void* file, const std::string& text, uint32_t* code) {
        return platform_append_log(stream_of(file), text, code);
    },
    [](void* file, bool remote) { return platform_log_size(stream_of(file), remote); },
    [](void* file, int64_t offset, size_t size, bool remote, std::string* bytes) {
        return platform_log_read_at(stream_of(file), offset, size, remote, bytes);
    },
    [](void* file) { return platform_log_offset(stream_of(file)); },
    [](void* file, int64_t size) { return platform_cut_log(stream_of(file), size); },
    [](void* file, uint32_t* code) { return platform_sync_log(stream_of(file), code); },
    [](void* file, int64_t size) { return platform_log_last_byte(stream_of(file), size); },
    [](void* file, const char* path) { return platform_log_replaced(stream_of(file), path); },
    platform_log_present,
    [](void* file) { return platform_log_links(stream_of(file)); },
    [](void* file) { return platform_log_is_remote(stream_of(file)); },
    platform_folder_volumes,
    platform_folder_volume,
    [](void* file) { platform_take_instances_turn(stream_of(file)); },
    [](void* file) { platform_end_instances_turn(stream_of(file)); },
    [](void* file) { platform_trim_log_end_inturn(stream_of(file)); },
};

}  // namespace

// The table has static storage: callers may keep the pointer and must not free it.
const LogFiles* system_log_files() { return &kSystem; }
