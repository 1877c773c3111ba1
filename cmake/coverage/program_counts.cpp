// Linked into the coverage build's program only. gcov writes a process's counts when it exits,
// merging them into the files earlier runs left. Here each write of a run goes to a folder of
// its own (coverage_report merges them all), so that a run killed while it writes spoils
// only its own files, and no two writes of one process meet in one file; and the program's
// own ending, which raises its signal again and so exits by no exit, writes them first
// (--wrap=raise).
#include <unistd.h>

#include <cstdlib>
#include <string>

extern "C" void __gcov_dump();
extern "C" void __gcov_reset();
extern "C" int __real_raise(int signal);

namespace {

int writes = 0;

// Where this process's next write goes: COVERAGE_RUNS/<pid>-p<n>.
void next_folder() {
    std::string folder = std::string(COVERAGE_RUNS) + "/" + std::to_string(getpid()) + "-p" +
                         std::to_string(writes++);
    setenv("GCOV_PREFIX", folder.c_str(), 1);
    setenv("GCOV_PREFIX_STRIP", COVERAGE_STRIP, 1);
}

// gcov's own complaints go to a file beside, not onto the program's standard error, which
// the tests compare byte for byte. (One it makes: the bridge links shared_platform as the
// program does, and the second write of that file in a process does not merge.)
__attribute__((constructor)) void first_folder() {
    next_folder();
    std::string errors = std::string(COVERAGE_RUNS) + "/" + std::to_string(getpid()) + ".errors";
    setenv("GCOV_ERROR_FILE", errors.c_str(), 1);
}

}  // namespace

extern "C" int __wrap_raise(int signal) {
    __gcov_dump();
    return __real_raise(signal);
}
