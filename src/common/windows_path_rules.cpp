/*
 * Applies Windows path rules to plain strings without asking the system, so nothing here depends
 * on which files exist. The functions classify a path, split or join it, and judge whether its
 * last part would survive as a file name. Both slashes count as separators, except after the exact
 * prefix "\\?\", where Windows takes the path literally.
 */
#include "windows_path_rules.h"

#include <cctype>
#include <cstring>

bool windows_is_separator(char c) { return c == '\\' || c == '/'; }

bool windows_has_drive(const char* path) {
    bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return letter && path[1] == ':';
}

// "C:log.csv" counts as not relative, although Windows resolves it against the current folder of
// drive C.
bool windows_is_relative(const char* path) {
    return !(windows_is_separator(path[0]) || windows_has_drive(path));
}

// As PathRemoveFileSpecW cuts, with "/" read as "\": a share's two leading separators stay,
// and so does the separator of a root.
void windows_remove_file_spec(char* path) {
    // cut marks where the text will end while at scans ahead: "C:\a\b.csv" becomes "C:\a",
    // "C:\b.csv" becomes "C:\", and a bare "b.csv" becomes empty.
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
            // For "C:" alone, the step below would carry at past the terminator.
            if (*at == '\0') {
                break;
            }
        }
        ++at;
    }
    *cut = '\0';
}

// A drive alone gets no separator: "C:" and "a.csv" give "C:a.csv", in the drive's current folder,
// where "C:\a.csv" would be in its root.
std::string windows_join(const std::string& directory, const std::string& name) {
    bool driveAlone = directory.size() == 2 && windows_has_drive(directory.c_str());
    bool rootAlone = directory.size() == 1 && windows_is_separator(directory[0]);
    return driveAlone || rootAlone ? directory + name : directory + '\\' + name;
}

bool windows_names_a_stream(const char* path) {
    // Skips a device prefix so that the drive's colon is looked for in the right place: "\\?\C:\a"
    // is then tested as "C:\a".
    if (windows_is_separator(path[0]) && windows_is_separator(path[1]) &&
        (path[2] == '?' || path[2] == '.') && windows_is_separator(path[3])) {
        path += 4;
    }
    const char* colon = std::strchr(path, ':');
    if (colon == path + 1 && windows_has_drive(path)) {
        // The drive's own colon names no stream; a later one does, as in "C:\a.csv:b".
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

// After "\\?\" the parts "." and ".." are not resolved but taken as names. For "\\?\C:\a\..\b" the
// parts are "C:", "a" and "..", and the third gives true; "/" does not divide parts here.
bool windows_dots_are_names(const char* path) {
    if (std::strncmp(path, "\\\\?\\", 4) != 0) {
        return false;
    }
    const char* part = path + 4;
    for (;;) {
        const char* end = std::strchr(part, '\\');
        size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        if ((length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.')) {
            return true;
        }
        if (end == nullptr) {
            return false;
        }
        part = end + 1;
    }
}

namespace {

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9: devices in every folder, whatever follows a dot.
bool is_device_name(const std::string& name) {
    // "nul .txt" is cut to "nul ", then "nul", and matches once in capitals.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    for (char& c : stem) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return true;
    }
    // The size test keeps "COM10" an ordinary name, and the digit range does the same for "COM0".
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

bool windows_keeps_name(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    // Windows drops trailing blanks and dots, so "a.csv." would be created as "a.csv".
    if (name.empty() || name.back() == ' ' || name.back() == '.') {
        return false;
    }
    for (char c : name) {
        // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control
        // characters, where char is signed.
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) {
            return false;
        }
    }
    return !is_device_name(name);
}
