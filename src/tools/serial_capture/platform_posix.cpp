#include "platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char kModuleFile[] = "libQMSN.so";

// dlopen and dlsym keep no numeric code; report the Windows code of the same condition, so
// that a report reads alike on every platform.
const uint32_t kModuleNotFound = 0x7E;  // ERROR_MOD_NOT_FOUND
const uint32_t kProcNotFound = 0x7F;    // ERROR_PROC_NOT_FOUND
const uint32_t kBadFormat = 0xC1;       // ERROR_BAD_EXE_FORMAT

// A log that is no regular file: a FIFO, a terminal, /dev/null take records and keep none.
const uint32_t kNotAFile = ENODEV;
const char kNotAFileWords[] =
    "not a regular file (a FIFO, a terminal or a device), which would keep no record; the "
    "records are held: start the program with a file's name";

void fill_from_dlerror(PlatformFailure* failure, uint32_t fallback) {
    const char* text = dlerror();
    failure->words = text != nullptr ? text : "";
    failure->code = fallback;
    if (fallback == kProcNotFound) {
        return;
    }
    if (failure->words.find("cannot open shared object file") != std::string::npos) {
        failure->code = kModuleNotFound;
    } else if (failure->words.find("undefined symbol") != std::string::npos) {
        failure->code = kProcNotFound;
    }
}

}  // namespace

std::vector<std::string> platform_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool platform_is_relative(const char* path) { return path[0] != '/'; }

size_t platform_path_length(const char* path) { return std::strlen(path); }

bool platform_names_a_stream(const char*) { return false; }

// The log path under the current directory says it as well as realpath would, and keeps the
// name as typed.
std::string platform_full_path(const char*) { return std::string(); }

uint32_t platform_current_directory(char* buffer, uint32_t size) {
    if (getcwd(buffer, size) != nullptr) {
        return static_cast<uint32_t>(std::strlen(buffer));
    }
    if (errno == ERANGE) {
        buffer[0] = '\0';
        return size;
    }
    return 0;
}

void platform_remove_file_spec(char* path) {
    char* last = std::strrchr(path, '/');
    if (last == nullptr) {
        path[0] = '\0';
    } else if (last == path) {
        path[1] = '\0';  // the root stays "/"
    } else {
        *last = '\0';
    }
}

char platform_separator() { return '/'; }

uint32_t platform_last_os_error() { return static_cast<uint32_t>(errno); }

std::string platform_error_words(uint32_t code) { return std::strerror(static_cast<int>(code)); }

uint32_t platform_name_too_long_error() { return ENAMETOOLONG; }

void* platform_load_module(PlatformFailure* failure) {
    dlerror();
    // RTLD_NOW resolves the module's own imports here, as the Windows loader does.
    void* module = dlopen(kModuleFile, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        fill_from_dlerror(failure, kBadFormat);
    }
    return module;
}

void* platform_find_entry(void* module, const char* name, PlatformFailure* failure) {
    dlerror();
    void* entry = dlsym(module, name);
    if (entry == nullptr) {
        fill_from_dlerror(failure, kProcNotFound);
    }
    return entry;
}

uint32_t platform_last_loader_error() { return 0; }

void platform_prepare_console() {
    // A console piped into a program that has ended: writes fail with EPIPE, which is passed
    // over, instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
}

void platform_write_report(const std::wstring& line) {
    // A glibc stream takes narrow or wide writes, never both; the report is ASCII.
    std::string narrow(line.begin(), line.end());
    std::fputs(narrow.c_str(), stdout);
}

void platform_write_error(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

FILE* platform_open_log(const char* path, PlatformFailure* failure) {
    // As fopen's "a+" opens, but without waiting for a serial line's carrier or a FIFO's
    // reader, and without taking a terminal as the process's own.
    int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        failure->code = static_cast<uint32_t>(errno);
        failure->words = platform_error_words(failure->code);
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        failure->code = kNotAFile;
        failure->words = kNotAFileWords;
        return nullptr;
    }
    fcntl(fd, F_SETFL, O_APPEND);
    FILE* log = fdopen(fd, "a+");
    if (log == nullptr) {
        failure->code = static_cast<uint32_t>(errno);
        failure->words = platform_error_words(failure->code);
        close(fd);
        return nullptr;
    }
    // Fully buffered whatever the file is, so that the record is one write, at the flush.
    std::setvbuf(log, nullptr, _IOFBF, BUFSIZ);
    return log;
}

void platform_close_log(FILE* log) { std::fclose(log); }

int platform_log_last_byte(FILE* log) {
    struct stat info;
    unsigned char byte = 0;
    int fd = fileno(log);
    if (fstat(fd, &info) != 0 || info.st_size <= 0 || pread(fd, &byte, 1, info.st_size - 1) != 1) {
        return -1;
    }
    return byte;
}

bool platform_log_replaced(FILE* log, const char*) {
    struct stat info;
    return fstat(fileno(log), &info) == 0 && info.st_nlink == 0;
}

bool platform_sync_log(FILE* log, uint32_t* code) {
    if (fdatasync(fileno(log)) != 0) {
        *code = static_cast<uint32_t>(errno);
        return false;
    }
    return true;
}

const wchar_t* platform_sync_call() { return L"fdatasync"; }

// A terminal's title belongs to the shell that runs the program.
void platform_show_progress(const char*, unsigned long) {}

const char* platform_log_line_end() { return "\r\n"; }

// An O_APPEND write of a whole record is one step already.
void platform_begin_record(FILE*) {}
void platform_end_record(FILE*) {}

uint64_t platform_monotonic_us() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void platform_sleep_ms(uint32_t milliseconds) {
    struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
