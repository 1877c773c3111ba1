// How Windows reads a path's text: where it is rooted, its drive, its folder, a colon that
// names a stream. Plain string rules, built on every platform, so that the Windows build and
// the tests that try its rules elsewhere run the same ones. Paths are UTF-8; every character
// the rules look at is ASCII.
#ifndef WINDOWS_PATH_RULES_H
#define WINDOWS_PATH_RULES_H

#include <string>

// "\" and "/" alike: Windows reads either as a separator.
bool windows_is_separator(char c);
// A drive letter and its colon at the start: "C:", "d:".
bool windows_has_drive(const char* path);
// False for a path that says where it starts: a drive ("C:\x", and "C:x", in drive C:'s
// current folder), a root or a share ("\x", "/x", "\\srv\share", "//srv/share").
bool windows_is_relative(const char* path);
// Cuts `path` back to its folder, in place: "C:\dir\a.exe" to "C:\dir", "C:\a.exe" to "C:\",
// "C:a.exe" to "C:", "a.exe" to "".
void windows_remove_file_spec(char* path);
// `name` in `directory`. After a drive alone ("C:", its current folder) or a lone separator
// (the current drive's root) no separator goes in: one would name the drive's root, or make
// "\\name" a share. Elsewhere one always goes in, even after one, as at a drive's root.
std::string windows_join(const std::string& directory, const std::string& name);
// `path` with each "/" as "\", as Win32 turns it before the system sees it (and Wine would
// not, for a "/" that starts a path, which it takes for a Linux one); a "\\?\" path, which
// Win32 passes on untouched, and a "//?/" one, which Win32 normalises itself, stay as they are.
std::string windows_backslashed(const std::string& path);
// True when a colon would write into a stream of another file (NTFS): any colon but the one
// after a drive letter, which may follow "\\?\" or "\\.\".
bool windows_names_a_stream(const char* path);
// True when `path` starts "\\?\", which Win32 passes to the file system untouched, and holds
// a "." or ".." between its separators: opened as names, which no file can have.
bool windows_dots_are_names(const char* path);
// True when Windows opens a file of exactly the last name in `path`: none of < > : " | ? * or
// a control character in it, no blank or dot at its end (which Windows drops), and not a
// device's name (CON, NUL, COM1, in any case, with any extension).
bool windows_keeps_name(const std::string& path);

#endif
