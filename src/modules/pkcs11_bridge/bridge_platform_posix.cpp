/*
 * Gives the bridge its system services through dlopen and plain file descriptors. Failures of
 * loading, reading and opening come back as a null or false result with words for the caller to
 * report. A descriptor from bridge_open_append is what bridge_append later writes to; the one used
 * for reading is closed before its function returns.
 */
#include "bridge_platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge_messages.h"

void* bridge_load_module(const std::string& path, std::string* words) {
    dlerror();
    // RTLD_NOW makes a module with an unresolved function fail here, not at its first call.
    // RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* text = dlerror();
        *words = text != nullptr ? text : "cannot be loaded";
        // glibc starts its words with the path, which the bridge names already.
        if (words->compare(0, path.size() + 2, path + ": ") == 0) {
            // The 2 counts the colon and space: for "/opt/p.so" 11 characters go.
            words->erase(0, path.size() + 2);
        }
    }
    return module;
}

void* bridge_find_entry(void* module, const char* name) { return dlsym(module, name); }

std::string bridge_own_directory() {
    Dl_info info;
    // Looks up this function's own address, which finds the bridge's file and not the host
    // program's.
    if (dladdr(reinterpret_cast<void*>(&bridge_own_directory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return std::string();
    }
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool bridge_path_is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

const char* bridge_path_separators() { return "/"; }

std::string bridge_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : std::string();
}

bool bridge_read_text(const std::string& path, std::string* text, std::string* words) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *words = std::strerror(errno);
        return false;
    }
    // A folder opens, and fails only as it is read.
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Kept first, since close may change errno.
            int code = errno;
            close(fd);
            *words = bridge_message(BridgeMessage::kConfigReadFails,
                                    {std::strerror(code), std::to_string(code)});
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    *text = bytes;
    return true;
}

bool bridge_open_append(const std::string& path, std::intptr_t* file, std::string* words) {
    // Non-blocking while it is opened: a pipe planted there must not hold the open.
    int fd = open(path.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                  0600);
    if (fd < 0) {
        *words = std::strerror(errno);
        return false;
    }
    struct stat status;
    // Asks about the open descriptor, so the file judged is the one written to, even if the path
    // changes meanwhile.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *words = "not a plain file";
        close(fd);
        return false;
    }
    // F_SETFL replaces the status flags: O_NONBLOCK goes, and O_APPEND must be named again to
    // stay.
    fcntl(fd, F_SETFL, O_APPEND);
    *file = fd;
    return true;
}

void bridge_append(std::intptr_t file, const char* bytes, size_t size) {
    ssize_t written = write(static_cast<int>(file), bytes, size);
    (void)written;
}
