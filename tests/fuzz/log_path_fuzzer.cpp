// The log path over arbitrary command lines and current directories: it never overflows its
// buffers, and every path it gives fits in 259 characters as its platform counts them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_path_facts.h"
#include "log_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // First byte: the platform's rules and the argument count; the rest, split at zero
    // bytes: the current directory, then the arguments.
    const PathFacts facts =
        (data[0] & 1) != 0 ? kFakeWindows : platform_facts_with_fake_current_directory();
    int argc = (data[0] >> 1) % 5;
    std::vector<std::string> fields(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            fields.emplace_back();
        } else {
            fields.back() += static_cast<char>(data[i]);
        }
    }
    set_fake_current_directory(fields[0], 2);
    // Each argument in a heap block of its own exact size, so that a read past its end is seen.
    std::vector<char*> argv;
    for (size_t i = 0; i < static_cast<size_t>(argc); ++i) {
        std::string field = i + 1 < fields.size() ? fields[i + 1] : std::string();
        char* arg = static_cast<char*>(std::malloc(field.size() + 1));
        std::memcpy(arg, field.c_str(), field.size() + 1);
        argv.push_back(arg);
    }
    argv.push_back(nullptr);

    char logPath[kPathBufferSize];
    std::memset(logPath, 'X', sizeof logPath);
    PathRefusal refusal{nullptr, 0, std::string(), std::string()};
    if (make_log_path(argc, argv.data(), facts, logPath, &refusal)) {
        if (std::memchr(logPath, '\0', sizeof logPath) == nullptr) {
            std::abort();  // no terminator inside the buffer
        }
        if (std::strlen(logPath) > kPathBufferSize - 1 || logPath[0] == '\0') {
            std::abort();
        }
        // Within the limit as the platform counts it, and never a stream of another file.
        if (facts.length(logPath) > kPathCharacters - 1 || facts.namesAStream(logPath)) {
            std::abort();
        }
    } else if (refusal.text == nullptr) {
        std::abort();
    }
    for (char* arg : argv) {
        std::free(arg);
    }
    return 0;
}
