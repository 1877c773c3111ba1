// The few system services the bridge needs: loading the standard module, its own place on
// disk, and sleeping. One file per platform; the build picks it.
#ifndef PKCS11_BRIDGE_PLATFORM_H
#define PKCS11_BRIDGE_PLATFORM_H

#include <string>

// Loads the module at `path`; null, with the system's words in `words`, when it cannot.
void* bridge_load_module(const std::string& path, std::string* words);
void* bridge_find_entry(void* module, const char* name);
// The directory that holds the bridge module itself, with a separator at its end.
std::string bridge_own_directory();
void bridge_sleep_ms(unsigned milliseconds);

#endif
