#include "windows_path_rules.h"

#include <cstring>

bool windows_is_separator(char c) { return c == '\\' || c == '/'; }

bool windows_has_drive(const char* path) {
    bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return letter && path[1] == ':';
}

bool windows_is_relative(const char* path) {
    return !(windows_is_separator(path[0]) || windows_has_drive(path));
}

// As PathRemoveFileSpecW cuts, with "/" read as "\": a share's two leading separators stay,
// and so does the separator of a root.
void windows_remove_file_spec(char* path) {
    char* at = path;
    char* cut = path;
    for (int i = 0; i < 2 && windows_is_separator(*at); ++i) {
        cut = ++at;
    }
    while (*at != '\0') {
        if (windows_is_separator(*at)) {
            cut = at;
        } else if (*at == ':') {
            cut = ++at;
            if (windows_is_separator(*at)) {
                ++cut;
            }
            if (*at == '\0') {
                break;
            }
        }
        ++at;
    }
    *cut = '\0';
}

std::string windows_join(const std::string& directory, const std::string& name) {
    bool driveAlone = directory.size() == 2 && windows_has_drive(directory.c_str());
    bool rootAlone = directory.size() == 1 && windows_is_separator(directory[0]);
    return driveAlone || rootAlone ? directory + name : directory + '\\' + name;
}

bool windows_names_a_stream(const char* path) {
    if (windows_is_separator(path[0]) && windows_is_separator(path[1]) &&
        (path[2] == '?' || path[2] == '.') && windows_is_separator(path[3])) {
        path += 4;
    }
    const char* colon = std::strchr(path, ':');
    if (colon == path + 1 && windows_has_drive(path)) {
        colon = std::strchr(colon + 1, ':');
    }
    return colon != nullptr;
}

std::string windows_backslashed(const std::string& path) {
    // Only "\\?\" exactly skips Win32's normalising; written "//?/" it is still normalised,
    // its ".." too, which it would not be once turned into "\\?\". Either goes as given (Wine
    // too reads "//?/" as a device path, not a Linux one).
    if (windows_is_separator(path[0]) && windows_is_separator(path[1]) && path[2] == '?' &&
        windows_is_separator(path[3])) {
        return path;
    }
    std::string backslashed = path;
    for (char& c : backslashed) {
        c = c == '/' ? '\\' : c;
    }
    return backslashed;
}
