// Linked into the coverage build's program only (--wrap=raise). gcov writes a process's counts
// when it exits; the program ends by an ending signal by raising it again, which exits by no
// exit: the counts so far are written first.
extern "C" void __gcov_dump();
extern "C" int __real_raise(int signal);

extern "C" int __wrap_raise(int signal) {
    __gcov_dump();
    return __real_raise(signal);
}
