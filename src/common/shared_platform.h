// What the program and the bridge both ask of the system. One file per platform
// (shared_platform_posix.cpp, shared_platform_win32.cpp); the build picks it.
#ifndef SHARED_PLATFORM_H
#define SHARED_PLATFORM_H

// Runs `entry` on a thread of its own, never joined; false when no thread can be made.
bool start_detached_thread(void (*entry)());

#endif
