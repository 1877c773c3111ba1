#include "fake_path_facts.h"

#include <cstring>

namespace {

std::string fakeDirectory;
uint32_t fakeError = 0;

uint32_t fake_current_directory(char* buffer, uint32_t size) {
    uint32_t length = static_cast<uint32_t>(fakeDirectory.size());
    if (length == 0 || length >= size) {
        return length;
    }
    std::memcpy(buffer, fakeDirectory.c_str(), fakeDirectory.size() + 1);
    return length;
}

uint32_t fake_error() { return fakeError; }

// "\x" and "C:x" are not relative; the last component goes with its separator, but a root keeps
// its own.
bool windows_is_relative(const char* path) {
    return !(path[0] == '\\' || (path[0] != '\0' && path[1] == ':'));
}

void windows_remove_file_spec(char* path) {
    char* start = (path[0] != '\0' && path[1] == ':') ? path + 2 : path;
    char* last = std::strrchr(start, '\\');
    if (last == nullptr) {
        *start = '\0';
    } else if (last == start) {
        last[1] = '\0';
    } else {
        *last = '\0';
    }
}

bool posix_is_relative(const char* path) { return path[0] != '/'; }

void posix_remove_file_spec(char* path) {
    char* last = std::strrchr(path, '/');
    if (last == nullptr) {
        path[0] = '\0';
    } else if (last == path) {
        path[1] = '\0';
    } else {
        *last = '\0';
    }
}

}  // namespace

void set_fake_current_directory(const std::string& directory, uint32_t error) {
    fakeDirectory = directory;
    fakeError = error;
}

const PathFacts kFakeWindows{windows_is_relative, fake_current_directory,
                             windows_remove_file_spec, fake_error, '\\'};
const PathFacts kFakePosix{posix_is_relative, fake_current_directory, posix_remove_file_spec,
                           fake_error, '/'};
