// Linked into the coverage build's stand-in modules only (--wrap=vfprintf). Most runs of the
// process tests end with SIGKILL once the stand-in has nothing left to present, which writes
// no counts: they are written, for the program and every module it loaded, just before the
// stand-in's trace says "idle" (which is what the tests wait for before they end it), and
// set back to zero, so that what runs after is counted by the next write or the exit.
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" void __gcov_dump();
extern "C" void __gcov_reset();
extern "C" int __real_vfprintf(FILE* file, const char* format, va_list args);

extern "C" int __wrap_vfprintf(FILE* file, const char* format, va_list args) {
    if (std::strcmp(format, "idle") == 0) {
        __gcov_dump();
        __gcov_reset();
    }
    return __real_vfprintf(file, format, args);
}
