// Linked into the coverage build's stand-in modules only (--wrap=vfprintf). Most runs of the
// process tests end with SIGKILL once the stand-in has nothing left to present, which writes
// no counts: they are written, for the program and every module it loaded, just before the
// stand-in's trace says "idle" (which is what the tests wait for before they end it), and
// set back to zero, so that what runs after is counted by the next write (the program's
// ending, or its exit), which goes to a folder of its own.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" void __gcov_dump();
extern "C" void __gcov_reset();
extern "C" int __real_vfprintf(FILE* file, const char* format, va_list args);

extern "C" int __wrap_vfprintf(FILE* file, const char* format, va_list args) {
    if (std::strcmp(format, "idle") == 0) {
        __gcov_dump();
        __gcov_reset();
        // The program chose the folder (see program_counts.cpp): the next write goes beside.
        if (const char* folder = std::getenv("GCOV_PREFIX")) {
            setenv("GCOV_PREFIX", (std::string(folder) + "-idle").c_str(), 1);
        }
    }
    return __real_vfprintf(file, format, args);
}
