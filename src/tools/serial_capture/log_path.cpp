#include "log_path.h"

#include <cstring>
#include <utility>

#include "messages.h"
#include "platform.h"

namespace {

const char kDefaultLog[] = "SN.csv";
const size_t kLongestPath = kPathCharacters - 1;
const size_t kLongestBytes = kPathBufferSize - 1;

// Enough bytes to tell a text that fits the buffer from one that does not.
size_t bounded_length(const char* text) { return strnlen(text, kPathBufferSize); }

// Within the platform's limit as it counts it, and within the buffer.
bool fits(const PathFacts& facts, const char* path) {
    return bounded_length(path) <= kLongestBytes && facts.length(path) <= kLongestPath;
}

bool refuse(PathRefusal* refusal, const wchar_t* text, uint32_t code, std::string about,
            std::string words = std::string()) {
    refusal->text = text;
    refusal->code = code;
    refusal->about = std::move(about);
    refusal->words = std::move(words);
    return false;
}

const char kCurrentDirectory[] = "the current directory";

// "/" is a separator on every platform the program runs on, and on Windows so is the other.
bool is_separator(char c, const PathFacts& facts) { return c == '/' || c == facts.separator; }

// The default log's name in the folder `path` names, as the operator could give it instead.
std::string file_in_folder(const std::string& path, const PathFacts& facts) {
    std::string folder = path;
    // A root, "/" or a drive's, keeps its separator.
    while (folder.size() > 1 && is_separator(folder.back(), facts) &&
           !(folder.size() == 3 && folder[1] == ':')) {
        folder.pop_back();
    }
    return is_separator(folder.back(), facts) ? folder + kDefaultLog
                                              : facts.join(folder, kDefaultLog);
}

// The last checks on a whole path, then the copy into the zero-filled buffer.
bool place(const PathFacts& facts, const std::string& path, char (&logPath)[kPathBufferSize],
           PathRefusal* refusal) {
    if (!fits(facts, path.c_str())) {
        return refuse(refusal, L"log path too long", kPathTooLong, path);
    }
    if (facts.namesAStream(path.c_str())) {
        return refuse(refusal, L"log path refused", kPathNamesAStream, path,
                      message(Message::kStreamWords));
    }
    if (facts.dotsAreNames(path.c_str())) {
        return refuse(refusal, L"log path refused", kPathNamesAStream, path,
                      message(Message::kDotsWords));
    }
    // Every open there would fail for as long as the program ran, each record held.
    if (is_separator(path.back(), facts) || facts.isFolder(path.c_str())) {
        return refuse(refusal, L"log path refused", facts.folderError, path,
                      message(Message::kFolderWords, {file_in_folder(path, facts)}));
    }
    std::memcpy(logPath, path.data(), path.size());
    return true;
}

}  // namespace

PathFacts platform_path_facts() {
    return PathFacts{platform_is_relative, platform_current_directory, platform_remove_file_spec,
                     platform_join, platform_last_os_error, platform_separator(),
                     platform_path_length, platform_names_a_stream, platform_full_path,
                     platform_is_folder, platform_dots_are_names, platform_folder_error()};
}

bool make_log_path(int argc, char** argv, const PathFacts& facts,
                   char (&logPath)[kPathBufferSize], PathRefusal* refusal) {
    std::memset(logPath, 0, sizeof logPath);
    if (argc != 2) {
        std::memcpy(logPath, kDefaultLog, sizeof kDefaultLog);
        return true;
    }
    const char* name = argv[1];
    if (!facts.isRelative(name)) {
        return place(facts, name, logPath, refusal);
    }

    char base[kPathBufferSize] = {};
    if (facts.isRelative(argv[0])) {
        uint32_t length = facts.currentDirectory(base, static_cast<uint32_t>(sizeof base));
        if (length == 0) {
            return refuse(refusal, L"GetCurrentDirectory failed", facts.lastError(),
                          kCurrentDirectory);
        }
        if (length > kLongestBytes || !fits(facts, base)) {
            return refuse(refusal, L"log path too long", kPathTooLong,
                          std::string(kCurrentDirectory) + facts.separator + name);
        }
    } else {
        if (!fits(facts, argv[0])) {
            return refuse(refusal, L"log path too long", kPathTooLong, argv[0]);
        }
        std::memcpy(base, argv[0], bounded_length(argv[0]));
        facts.removeFileSpec(base);
    }

    return place(facts, facts.join(base, name), logPath, refusal);
}

std::string full_log_path(const char* logPath, const PathFacts& facts) {
    std::string full = facts.fullPath(logPath);
    if (!full.empty()) {
        return full;
    }
    if (!facts.isRelative(logPath)) {
        return logPath;
    }
    // The current directory may be longer than a log path may be; only shown here.
    std::string directory(4096, '\0');
    uint32_t length = facts.currentDirectory(&directory[0], static_cast<uint32_t>(directory.size()));
    if (length == 0 || length >= directory.size()) {
        return logPath;
    }
    directory.resize(length);
    if (directory.back() != facts.separator) {
        directory += facts.separator;
    }
    return directory + logPath;
}
