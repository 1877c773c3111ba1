// The few operating-system services the tool uses. One implementation per platform
// (platform_posix.cpp, platform_win32.cpp); the build picks the file.
#ifndef SERIAL_CAPTURE_PLATFORM_H
#define SERIAL_CAPTURE_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What a failed platform call left behind: its 32-bit code and, where the system has them,
// words for it that may follow the report on standard error.
struct PlatformFailure {
    uint32_t code;
    std::string words;
};

// --- Paths -------------------------------------------------------------------------------
// Every path and argument the logic holds is bytes: UTF-8 on Windows, which each call there
// turns into the system's wide form, so that a name the ANSI code page lacks is kept as given.

// The program's arguments, program first: on Windows read from the wide command line, in
// UTF-8; elsewhere `argv` as it is.
std::vector<std::string> platform_arguments(int argc, char** argv);
bool platform_is_relative(const char* path);
// How long `path` is as the platform counts its limit: UTF-16 units on Windows, bytes elsewhere.
size_t platform_path_length(const char* path);
// True when a colon in `path` would write into a stream of another file (NTFS): any colon but
// the one after a drive letter. Never elsewhere.
bool platform_names_a_stream(const char* path);
// True when `path` names a folder now (a link to one too).
bool platform_is_folder(const char* path);
// True when the system would open "." and ".." in `path` as names, not as the folder and the
// one above it: a "\\?\" path on Windows. Never elsewhere.
bool platform_dots_are_names(const char* path);
// The code a log path that names a folder is refused with (EISDIR,
// ERROR_DIRECTORY_NOT_SUPPORTED).
uint32_t platform_folder_error();
// The full path the system will open for `path` (GetFullPathNameW), or empty where the system
// has no such call.
std::string platform_full_path(const char* path);
// Writes the current directory into `buffer` and returns its length; returns `size` or more
// when it does not fit, and 0 when it cannot be read (platform_last_os_error() says why).
uint32_t platform_current_directory(char* buffer, uint32_t size);
// Strips the last component of `path` in place, leaving its directory.
void platform_remove_file_spec(char* path);
// `name` in `directory`, as the platform joins them.
std::string platform_join(const std::string& directory, const std::string& name);
char platform_separator();
// The code the last failed system call left (errno, GetLastError()).
uint32_t platform_last_os_error();
// Clears that code, so that a call that fails without setting one leaves 0.
void platform_clear_os_error();
// The system's words for such a code (strerror, FormatMessageW), for standard error.
std::string platform_error_words(uint32_t code);
// The code whose words say that a file name is too long (ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE).
uint32_t platform_name_too_long_error();

// --- The token module ----------------------------------------------------------------------
// Loads the module by its bare file name; null, with `failure` filled, when it cannot: when it
// is not found, its words end by saying where it was looked for.
void* platform_load_module(PlatformFailure* failure);
void* platform_find_entry(void* module, const char* name, PlatformFailure* failure);
// Whatever the last loader call left as its code (the loader's own state, not errno).
uint32_t platform_last_loader_error();

// --- Console and log -----------------------------------------------------------------------
// First in main, before anything is opened: a standard stream the program was started without
// (closed descriptors 0, 1, 2 on Linux) is opened to the null device, so that the log never
// takes its place and the program's words never become lines of the log.
void platform_open_standard_streams();
// Neither a console whose reader has gone nor a limit on file sizes may end the process
// before the record is written: each is a write that fails.
void platform_prepare_console();
// Writes one report line, all ASCII, to standard output.
void platform_write_report(const std::wstring& line);
// Writes text (UTF-8 on Windows) to standard error and flushes it.
void platform_write_error(const std::string& text);
// Writes bytes to standard error as they are, as the SN: lines go to standard output (on
// Windows in the console's code page), and flushes it.
void platform_write_error_raw(const std::string& bytes);
// Opens the log for appending, keeping what it holds; null, with `failure` filled, when it
// cannot, and when it is not a file on a disk (a device, a pipe), which would take the
// records without keeping them. Bytes reach the file as they are given (no line-end
// translation). The stream's buffer holds a whole record, so that a record reaches the file
// only at the flush.
FILE* platform_open_log(const char* path, PlatformFailure* failure);
// Appends `text` at the log's end in one call to the system (write, WriteFile), however many
// records it holds: the C runtimes hand a stream's bytes over in pieces (the Windows one 512
// bytes at a time, Wine's a line at a time), and a kill between two pieces leaves a piece of
// a record in the log. Nothing is put in the log's stream, so nothing else is in it. True
// when all of it was written; else `code` says why (0 where the system took part of it and
// said nothing, as Windows does on a disk that had room for part).
bool platform_append_log(FILE* log, const std::string& text, uint32_t* code);
void platform_close_log(FILE* log);
// The log file's size in bytes, or -1 when it cannot be read. When `remote`, as the file
// server has it now, not as this client last heard it: an append then lands at the
// server's end, not over another writer's last record.
int64_t platform_log_size(FILE* log, bool remote);
// The byte before `size` (the file's size, as platform_log_size gave it), or -1 when there
// is none or it cannot be read.
int platform_log_last_byte(FILE* log, int64_t size);
// True when the log's file system is one whose client may keep bytes of its own that the
// file server no longer has (a share, a FUSE file system): reading back must ask the server.
bool platform_log_is_remote(FILE* log);
// Up to `size` bytes at `offset` (fewer where the file ends first), when `remote` as the file
// server has them, not as this client's cache does; false when they cannot be read.
bool platform_log_read_at(FILE* log, int64_t offset, size_t size, bool remote,
                          std::string* bytes);
// Where the log's descriptor stands: after a flushed write, where that write ended. An append
// lands at the file's end as it is at the write, which a writer that takes no turn may have
// moved since its size was asked. -1 when it cannot be told.
int64_t platform_log_offset(FILE* log);
// Cuts the log file back to `size` bytes; false when it cannot.
bool platform_cut_log(FILE* log, int64_t size);
// True when `path` no longer names the open log's file: gone, or another file there now.
bool platform_log_replaced(FILE* log, const char* path);
// False only when nothing stands at `path` now (deleted or renamed away, its folder gone); a
// failure that says nothing of the file (a share not answering) counts as something there.
bool platform_log_present(const char* path);
// How many names the open log's file has (0 once another file was renamed over its last one,
// or it was deleted; 1 or more when a rotation renamed it); -1 when it cannot be told.
int64_t platform_log_links(FILE* log);
// Which file system (on Windows, which volume) holds the log's folder: `on`; and the one
// around it, where that file system is mounted: `around`, equal to `on` at the top. False
// when the folder cannot be read (missing, a share not answering).
bool platform_folder_volumes(const char* logPath, uint64_t* on, uint64_t* around);
// Only `on`, with a single call where the system allows.
bool platform_folder_volume(const char* logPath, uint64_t* on);
// The code for a log whose disk or share is no longer mounted at its folder (ENOMEDIUM,
// ERROR_NOT_READY).
uint32_t platform_unmounted_error();
// Makes what has been flushed durable; false, with `code` set, when it cannot.
bool platform_sync_log(FILE* log, uint32_t* code);
// The call platform_sync_log makes, as reports name it.
const wchar_t* platform_sync_call();
// The instances' turn: instances sharing a log take it for one record (its read-back,
// last-byte read, write, sync, and taking back a failed write), so that they never
// interleave. A lock on one byte of the log far past its data (record_turn.h).
void platform_take_instances_turn(FILE* log);
void platform_end_instances_turn(FILE* log);
// Inside the instances' turn, first after an open: on Windows, one Ctrl+Z (0x1A) that ends
// the file is removed, as the C runtime's text-mode open does; elsewhere nothing.
void platform_trim_log_end_inturn(FILE* log);

// True when the console is the program's alone, and its input is that console: started from
// Explorer or a shortcut, its window closes the moment the program ends. Never on Linux,
// nor from a command prompt, nor with standard input redirected. When it does, what was typed
// so far is dropped, so that only an Enter pressed from now on closes it.
bool platform_console_closes_with_program();
// Reads standard input up to the end of a line (Enter), or until it ends.
void platform_wait_for_enter();

// --- Ending --------------------------------------------------------------------------------
// Called early in main, before any other thread can start: from then on the first of Ctrl+C,
// Ctrl+Break and closing the console (Windows), SIGINT, SIGTERM and SIGHUP (Linux) runs
// `lastWords` on a thread of its own, never in a signal handler, and then ends the program as
// that event ends it; each later one runs `hurry`, and nothing cuts `lastWords` short.
void platform_on_ending(void (*lastWords)(), void (*hurry)());
// Runs `body` on a new thread, which nothing waits for; false when none can be started.
bool platform_start_thread(void (*body)());
// The program's state lock: the one lock around the state the capture, the watch and the
// ending share (ending.cpp), made with the program.
void platform_lock_state();
void platform_unlock_state();
// With the state lock held: lets it go until platform_wake_state_waiters is called or `us`
// microseconds have passed (0: no limit), then holds it again. It may also return early.
void platform_wait_state_inlock(uint64_t us);
// Wakes every thread waiting in platform_wait_state_inlock.
void platform_wake_state_waiters();

// Keeps the terminal's title as the program found it, first in main, and puts it back at the
// end, once, however the program ends that runs code (returning, exit, the ending's last
// words): a terminal's own title stack (xterm's) when standard error is one; nothing on
// Windows, whose console shell puts its title back itself.
void platform_keep_title();
void platform_put_title_back();
// Shows the log's file name and the count of tokens captured in this run where the console
// has room for it: its title, on Windows, and a terminal's title when standard error is one.
// `titled` is platform_console_has_title(), asked once: what standard error is does not
// change while the program runs.
void platform_show_progress(const char* logPath, unsigned long tokens, bool titled);
bool platform_console_has_title();

// --- Time --------------------------------------------------------------------------------
uint64_t platform_monotonic_us();
void platform_sleep_ms(uint32_t milliseconds);

#endif
