#include "log_path.h"

#include <cstring>
#include <utility>

#include "platform.h"

namespace {

const char kDefaultLog[] = "SN.csv";
const size_t kLongestPath = kPathBufferSize - 1;

size_t bounded_length(const char* text) { return strnlen(text, kPathBufferSize); }

bool refuse(PathRefusal* refusal, const wchar_t* text, uint32_t code, std::string about) {
    refusal->text = text;
    refusal->code = code;
    refusal->about = std::move(about);
    return false;
}

const char kCurrentDirectory[] = "the current directory";

}  // namespace

PathFacts platform_path_facts() {
    return PathFacts{platform_is_relative, platform_current_directory,
                     platform_remove_file_spec, platform_last_os_error, platform_separator()};
}

bool make_log_path(int argc, char** argv, const PathFacts& facts,
                   char (&logPath)[kPathBufferSize], PathRefusal* refusal) {
    std::memset(logPath, 0, sizeof logPath);
    if (argc != 2) {
        std::memcpy(logPath, kDefaultLog, sizeof kDefaultLog);
        return true;
    }
    const char* name = argv[1];
    size_t nameLength = bounded_length(name);
    if (!facts.isRelative(name)) {
        if (nameLength > kLongestPath) {
            return refuse(refusal, L"log path too long", kPathTooLong, name);
        }
        std::memcpy(logPath, name, nameLength);
        return true;
    }

    char base[kPathBufferSize] = {};
    if (facts.isRelative(argv[0])) {
        uint32_t length = facts.currentDirectory(base, static_cast<uint32_t>(sizeof base));
        if (length == 0) {
            return refuse(refusal, L"GetCurrentDirectory failed", facts.lastError(),
                          kCurrentDirectory);
        }
        if (length > kLongestPath) {
            return refuse(refusal, L"log path too long", kPathTooLong,
                          std::string(kCurrentDirectory) + facts.separator + name);
        }
    } else {
        size_t programLength = bounded_length(argv[0]);
        if (programLength > kLongestPath) {
            return refuse(refusal, L"log path too long", kPathTooLong, argv[0]);
        }
        std::memcpy(base, argv[0], programLength);
        facts.removeFileSpec(base);
    }

    // The separator goes in even after a base that ends in one, as at a drive's root.
    size_t baseLength = bounded_length(base);
    if (baseLength + 1 + nameLength > kLongestPath) {
        return refuse(refusal, L"log path too long", kPathTooLong,
                      std::string(base) + facts.separator + name);
    }
    std::memcpy(logPath, base, baseLength);
    logPath[baseLength] = facts.separator;
    std::memcpy(logPath + baseLength + 1, name, nameLength);
    return true;
}

std::string full_log_path(const char* logPath, const PathFacts& facts) {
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
