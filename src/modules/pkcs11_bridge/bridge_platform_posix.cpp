#include "bridge_platform.h"

#include <dlfcn.h>
#include <time.h>

#include <cerrno>

void* bridge_load_module(const std::string& path, std::string* words) {
    dlerror();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* text = dlerror();
        *words = text != nullptr ? text : "cannot be loaded";
    }
    return module;
}

void* bridge_find_entry(void* module, const char* name) { return dlsym(module, name); }

std::string bridge_own_directory() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&bridge_own_directory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return std::string();
    }
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void bridge_sleep_ms(unsigned milliseconds) {
    struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
