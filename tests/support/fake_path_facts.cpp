#include "fake_path_facts.h"

#include <cstring>

#include "platform.h"
#include "windows_path_rules.h"

namespace {

std::string fakeDirectory;
uint32_t fakeError = 0;

bool windows_rules() { return platform_separator() == '\\'; }

// A directory that does not fit: GetCurrentDirectoryA gives the size it needs, terminator
// included; getcwd fails with ERANGE, which the POSIX platform gives as `size`.
uint32_t fake_current_directory(char* buffer, uint32_t size) {
    uint32_t length = static_cast<uint32_t>(fakeDirectory.size());
    if (length == 0) {
        return 0;
    }
    if (length >= size) {
        return windows_rules() ? length + 1 : size;
    }
    std::memcpy(buffer, fakeDirectory.c_str(), fakeDirectory.size() + 1);
    return length;
}

uint32_t fake_error() { return fakeError; }

// UTF-16 units of UTF-8 text: one per sequence, two for the four-byte ones.
size_t windows_length(const char* path) {
    size_t units = 0;
    for (const unsigned char* at = reinterpret_cast<const unsigned char*>(path); *at != 0; ++at) {
        units += (*at & 0xC0) != 0x80 ? 1 : 0;
        units += *at >= 0xF0 ? 1 : 0;
    }
    return units;
}

std::string no_full_path(const char*) { return std::string(); }

// No Windows folder stands anywhere on a machine that is not Windows.
bool no_folder(const char*) { return false; }

}  // namespace

void set_fake_current_directory(const std::string& directory, uint32_t error) {
    fakeDirectory = directory;
    fakeError = error;
}

PathFacts platform_facts_with_fake_current_directory() {
    return PathFacts{platform_is_relative, fake_current_directory, platform_remove_file_spec,
                     platform_join, fake_error, platform_separator(), platform_path_length,
                     platform_names_a_stream, platform_full_path, platform_is_folder,
                     platform_dots_are_names, platform_folder_error()};
}

const PathFacts kFakeWindows{windows_is_relative, fake_current_directory,
                             windows_remove_file_spec, windows_join, fake_error, '\\',
                             windows_length, windows_names_a_stream, no_full_path,
                             no_folder, windows_dots_are_names, 0x150};
