// The few system services the stand-in needs: its exports, a short sleep, and a wait that
// never ends without using the CPU. One file per platform; the build picks it.
#ifndef TOKEN_SIMULATOR_PLATFORM_H
#define TOKEN_SIMULATOR_PLATFORM_H

// The module hides everything else (hidden visibility, or only these in the DLL's exports).
#if defined(_WIN32)
#define SIM_EXPORT extern "C" __declspec(dllexport)
#else
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

void simulator_sleep_briefly();
[[noreturn]] void simulator_block_for_ever();

#endif
