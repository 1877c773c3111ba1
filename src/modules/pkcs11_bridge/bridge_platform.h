// The few system services the bridge needs: loading the standard module, its own place on
// disk, and its configuration's text. One file per platform; the build picks it.
// Paths and text are UTF-8 on Windows, bytes as they are elsewhere.
#ifndef PKCS11_BRIDGE_PLATFORM_H
#define PKCS11_BRIDGE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

// Loads the module at `path`, an absolute path; null, with the system's words in `words`,
// when it cannot. The module's own libraries are looked for beside it and in the system's
// folders, never in the current directory.
void* bridge_load_module(const std::string& path, std::string* words);
void* bridge_find_entry(void* module, const char* name);
// The directory that holds the bridge module itself, with a separator at its end.
std::string bridge_own_directory();
bool bridge_path_is_absolute(const std::string& path);
// What may end a folder's name in a path.
const char* bridge_path_separators();
// The variable's value; empty when it is not set.
std::string bridge_environment(const char* name);
// The file's text; false, with the system's words, when it cannot be read. On Windows a
// file that is not valid UTF-8 is read in the ANSI code page.
bool bridge_read_text(const std::string& path, std::string* text, std::string* words);
// Opens `path` to append to, creating it (readable and writable by its owner only, on POSIX)
// when it is not there. A symbolic link (a reparse point, on Windows) at `path` is not
// followed, and only a plain file is taken: never a device or a pipe. False, with the
// system's words, when it cannot.
bool bridge_open_append(const std::string& path, std::intptr_t* file, std::string* words);
// Appends `size` bytes in one write, which other writers' lines never split; a failure is
// let go (the trace is a help, never the capture's business).
void bridge_append(std::intptr_t file, const char* bytes, size_t size);

#endif
