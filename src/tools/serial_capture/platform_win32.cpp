#include "platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "messages.h"
#include "record_turn.h"
#include "shared_platform.h"
#include "windows_path_rules.h"
#include "windows_text.h"

#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

namespace {

const wchar_t kModuleFile[] = L"QMSN.dll";
const char kCtrlZ = 0x1A;
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336
#endif

// Wide text in the code page the console shows; without a console, the ANSI one. A letter the
// page lacks shows as "?", never as a look-alike that names another file.
std::string console_text(const std::wstring& wide) {
    UINT page = GetConsoleOutputCP();
    if (page == 0) {
        page = CP_ACP;
    }
    std::string text = narrow_in_code_page(wide.data(), wide.size(), page, WC_NO_BEST_FIT_CHARS);
    if (text.empty() && !wide.empty()) {
        // UTF-8 and a few others take no flags.
        text = narrow_in_code_page(wide.data(), wide.size(), page, 0);
    }
    return text;
}

void fail(PlatformFailure* failure) {
    failure->code = GetLastError();
    std::string words = system_words(failure->code, kModuleFile);
    // Say which module, where the words do not.
    if (words.find("QMSN.dll") == std::string::npos) {
        words = "QMSN.dll: " + words;
    }
    if (failure->code == ERROR_BAD_EXE_FORMAT) {
        const char* bits = sizeof(void*) == 4 ? "32-bit" : "64-bit";
        words += " " + message(Message::kBitnessNote, {bits, bits});
    }
    failure->words = words;
}

// The program's own folder, where the module is looked for first; empty when it cannot be
// read.
std::wstring program_folder() {
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return std::wstring();
    }
    path.resize(length);
    PathRemoveFileSpecW(&path[0]);
    path.resize(wcslen(path.c_str()));
    return path;
}

// Where the module was looked for, and whether it was there: a module in the folder that
// still cannot be loaded lacks a file of its own.
void say_where_looked(PlatformFailure* failure) {
    std::wstring folder = program_folder();
    if (folder.empty()) {
        return;
    }
    std::wstring file = folder + (folder.back() == L'\\' ? L"" : L"\\") + kModuleFile;
    bool there = GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
    failure->words += " " + message(there ? Message::kModuleNeedsAFile
                                          : Message::kModuleNotInFolder,
                                    {utf8_of(kModuleFile), utf8_of(folder)});
}

// The runtime's text-mode "a+" open drops one Ctrl+Z that ends the file; the log is opened
// in binary mode, and not every runtime does it, so it is done here, inside the record's
// lock, where no other instance can be appending.
void drop_trailing_ctrl_z(HANDLE file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) {
        return;
    }
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(size.QuadPart - 1);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char byte = 0;
    DWORD read = 0;
    LARGE_INTEGER last;
    last.QuadPart = size.QuadPart - 1;
    if (ReadFile(file, &byte, 1, &read, &at) && read == 1 && byte == kCtrlZ &&
        SetFilePointerEx(file, last, nullptr, FILE_BEGIN)) {
        SetEndOfFile(file);
    }
}

// The byte instances sharing a log take turns on while writing a record.
OVERLAPPED turn_byte() {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(kRecordTurnOffset);
    at.OffsetHigh = static_cast<DWORD>(kRecordTurnOffset >> 32);
    return at;
}

// A path for the system's calls: wide, with "/" read as "\\" as Windows reads it.
std::wstring system_path(const char* path) { return wide_of(windows_backslashed(path)); }

HANDLE handle_of(FILE* log) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(log))); }

}  // namespace

std::vector<std::string> platform_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);  // the runtime's, in the ANSI page
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(utf8_of(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

bool platform_is_relative(const char* path) { return windows_is_relative(path); }

size_t platform_path_length(const char* path) { return wide_of(path).size(); }

bool platform_names_a_stream(const char* path) { return windows_names_a_stream(path); }

bool platform_is_folder(const char* path) {
    DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool platform_dots_are_names(const char* path) { return windows_dots_are_names(path); }

uint32_t platform_folder_error() { return ERROR_DIRECTORY_NOT_SUPPORTED; }

std::string platform_full_path(const char* path) {
    std::wstring wide = system_path(path);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return std::string();
    }
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size) {
        return std::string();
    }
    full.resize(length);
    return utf8_of(full);
}

// The size a directory that does not fit needs, terminating zero included, as
// GetCurrentDirectory answers it.
uint32_t platform_current_directory(char* buffer, uint32_t size) {
    std::wstring wide;
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    // Until it fits: it may change between the two calls (a module has threads of its own).
    while (length > wide.size()) {
        wide.assign(length, L'\0');
        length = GetCurrentDirectoryW(length, &wide[0]);
    }
    if (length == 0) {
        return 0;
    }
    wide.resize(length);
    std::string text = utf8_of(wide);
    if (text.size() >= size) {
        return static_cast<uint32_t>(text.size() + 1);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<uint32_t>(text.size());
}

void platform_remove_file_spec(char* path) { windows_remove_file_spec(path); }

std::string platform_join(const std::string& directory, const std::string& name) {
    return windows_join(directory, name);
}

char platform_separator() { return '\\'; }

uint32_t platform_last_os_error() { return GetLastError(); }

void platform_clear_os_error() { SetLastError(0); }

std::string platform_error_words(uint32_t code) { return system_words(code, L"the file"); }

uint32_t platform_name_too_long_error() { return ERROR_FILENAME_EXCED_RANGE; }

void* platform_load_module(PlatformFailure* failure) {
    // The program's directory and System32, never the current directory, where the log is
    // written and anyone may leave a DLL.
    HMODULE module = LoadLibraryExW(kModuleFile, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Vista, and 7 without KB2533623, know no search flags.
        module = LoadLibraryW(kModuleFile);
    }
    if (module == nullptr) {
        fail(failure);
        if (failure->code == ERROR_MOD_NOT_FOUND) {
            say_where_looked(failure);
        }
    }
    return reinterpret_cast<void*>(module);
}

void* platform_find_entry(void* module, const char* name, PlatformFailure* failure) {
    FARPROC entry = GetProcAddress(reinterpret_cast<HMODULE>(module), name);
    if (entry == nullptr) {
        fail(failure);
    }
    return reinterpret_cast<void*>(entry);
}

uint32_t platform_last_loader_error() { return GetLastError(); }

// The runtime keeps descriptors 0 to 2 as the standard streams' whether or not the process
// was given handles for them, so the log's descriptor is never one of them; writes to a
// missing stream fail and are passed over.
void platform_open_standard_streams() {}

// Windows has no SIGPIPE: a write to a console pipe whose reader has gone fails, and the
// tool passes over the failure.
void platform_prepare_console() {}

void platform_write_report(const std::wstring& line) { wprintf(L"%ls", line.c_str()); }

// A console takes the text as it is; redirected, it goes in the console's code page, or the
// ANSI one without a console, as Windows programs write it.
void platform_write_error(const std::string& text) {
    std::wstring wide = wide_of(text.c_str());
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode) &&
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
        return;
    }
    fputs(console_text(wide).c_str(), stderr);
    fflush(stderr);
}

// The runtime's own write, as the SN: lines take on standard output: a console shows the
// bytes in its code page, a file or a pipe gets them as they are.
void platform_write_error_raw(const std::string& bytes) {
    fputs(bytes.c_str(), stderr);
    fflush(stderr);
}

// Explorer and a shortcut give the program a console of its own; a command prompt's console
// holds the prompt too. (Under Wine a 64-bit program's console holds Wine's start.exe too.)
bool platform_console_closes_with_program() {
    DWORD processes[2];
    DWORD mode = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleProcessList(processes, 2) != 1 || !GetConsoleMode(input, &mode)) {
        return false;
    }
    // A key pressed while the program ran does not close the window unread; one pressed
    // once the line asking for it is shown does.
    FlushConsoleInputBuffer(input);
    return true;
}

void platform_wait_for_enter() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    wchar_t line[256];
    DWORD read = 0;
    ReadConsoleW(input, line, 256, &read, nullptr);
}

FILE* platform_open_log(const char* path, PlatformFailure* failure) {
    // Others may read and append while the tool runs, but not delete or rename the log.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, share,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure->code = GetLastError();
        failure->words = platform_error_words(failure->code);
        return nullptr;
    }
    // COM1, AUX, NUL (in any folder, with any extension), a pipe: they take the records and
    // keep none.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        failure->code = ERROR_BAD_DEVICE;
        failure->words = message(Message::kNotOnADisk);
        return nullptr;
    }
    // Binary, so that each byte of a record reaches the file as it is: a line feed inside a
    // serial stays one byte, and the record's CR LF is written as such. The runtime's calls
    // say why they failed in errno, not in GetLastError().
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
    if (descriptor == -1) {
        failure->code = static_cast<uint32_t>(errno);
        failure->words = strerror(errno);
        CloseHandle(file);
        return nullptr;
    }
    FILE* log = _fdopen(descriptor, "ab+");
    if (log == nullptr) {
        failure->code = static_cast<uint32_t>(errno);
        failure->words = strerror(errno);
        _close(descriptor);
        return nullptr;
    }
    // Fully buffered, so that the record is one write, at the flush.
    setvbuf(log, nullptr, _IOFBF, BUFSIZ);
    return log;
}

// As the runtime appends: to the end, then the write, which the turn keeps apart from other
// instances'. A write the disk took only in part succeeds with fewer bytes and no code.
bool platform_append_log(FILE* log, const std::string& text, uint32_t* code) {
    HANDLE file = handle_of(log);
    LARGE_INTEGER none = {};
    DWORD wrote = 0;
    SetLastError(0);
    if (!SetFilePointerEx(file, none, nullptr, FILE_END) ||
        !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) ||
        wrote != text.size()) {
        *code = GetLastError();
        return false;
    }
    return true;
}

void platform_close_log(FILE* log) { fclose(log); }

// The system's answer is the server's.
int64_t platform_log_size(FILE* log, bool) {
    LARGE_INTEGER size;
    return GetFileSizeEx(handle_of(log), &size) ? static_cast<int64_t>(size.QuadPart) : -1;
}

int platform_log_last_byte(FILE* log, int64_t size) {
    if (size <= 0) {
        return -1;
    }
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(size - 1);
    at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
    unsigned char last = 0;
    DWORD read = 0;
    if (!ReadFile(handle_of(log), &last, 1, &read, &at) || read != 1) {
        return -1;
    }
    return last;
}

// A file on a share: the system knows the protocol that reaches it.
bool platform_log_is_remote(FILE* log) {
    FILE_REMOTE_PROTOCOL_INFO protocol = {};
    return GetFileInformationByHandleEx(handle_of(log), FileRemoteProtocolInfo, &protocol,
                                        sizeof protocol) != FALSE;
}

namespace {

// Reads at `offset` into `bytes` (resized to what was read); false when the read fails.
bool read_at(HANDLE file, uint64_t offset, std::string* bytes) {
    size_t done = 0;
    while (done < bytes->size()) {
        OVERLAPPED at = {};
        uint64_t from = offset + done;
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD read = 0;
        if (!ReadFile(file, &(*bytes)[done], static_cast<DWORD>(bytes->size() - done), &read,
                      &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            return false;
        }
        if (read == 0) {
            break;
        }
        done += read;
    }
    bytes->resize(done);
    return true;
}

// The server's bytes, past the client's cache: an unbuffered handle to the same file, read
// in whole aligned pages.
bool read_from_server(HANDLE file, int64_t offset, size_t size, std::string* bytes) {
    const uint64_t kPage = 4096;
    HANDLE direct = ReOpenFile(file, GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               FILE_FLAG_NO_BUFFERING);
    if (direct == INVALID_HANDLE_VALUE) {
        return false;
    }
    uint64_t from = static_cast<uint64_t>(offset) / kPage * kPage;
    uint64_t to = (static_cast<uint64_t>(offset) + size + kPage - 1) / kPage * kPage;
    void* pages = VirtualAlloc(nullptr, static_cast<SIZE_T>(to - from), MEM_COMMIT | MEM_RESERVE,
                               PAGE_READWRITE);
    bool read = false;
    if (pages != nullptr) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD got = 0;
        read = ReadFile(direct, pages, static_cast<DWORD>(to - from), &got, &at) != FALSE ||
               GetLastError() == ERROR_HANDLE_EOF;
        if (read) {
            size_t skip = static_cast<size_t>(static_cast<uint64_t>(offset) - from);
            size_t have = got > skip ? std::min(size, static_cast<size_t>(got) - skip) : 0;
            bytes->assign(static_cast<const char*>(pages) + skip, have);
        }
        VirtualFree(pages, 0, MEM_RELEASE);
    }
    CloseHandle(direct);
    return read;
}

}  // namespace

bool platform_log_read_at(FILE* log, int64_t offset, size_t size, bool remote,
                          std::string* bytes) {
    if (remote && read_from_server(handle_of(log), offset, size, bytes)) {
        return true;
    }
    bytes->assign(size, '\0');
    return read_at(handle_of(log), static_cast<uint64_t>(offset), bytes);
}

// The runtime seeks to the end before each write of an append stream: the pointer is left
// where the last write ended.
int64_t platform_log_offset(FILE* log) {
    LARGE_INTEGER none = {};
    LARGE_INTEGER at = {};
    return SetFilePointerEx(handle_of(log), none, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

// The runtime seeks to the end before each write of an append stream, so moving the file
// pointer here disturbs nothing.
bool platform_cut_log(FILE* log, int64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = size;
    HANDLE file = handle_of(log);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// The share mode refuses local deletion while the tool holds the log, but a file server may
// delete it (or its folder), or put another file in its place. Volume and file index name a
// file; the one at the path is asked for no access and shares everything, so no one else's
// open is refused meanwhile.
bool platform_log_replaced(FILE* log, const char* path) {
    BY_HANDLE_FILE_INFORMATION open;
    if (!GetFileInformationByHandle(handle_of(log), &open)) {
        // The server has deleted or renamed the open file, or its share is gone; a share
        // that does not answer says nothing about the file.
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
               code == ERROR_NETNAME_DELETED || code == ERROR_BAD_NET_NAME;
    }
    HANDLE there = CreateFileW(system_path(path).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (there == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // Gone, or a folder made in its place, which opens only for backup. A share that
        // does not answer is no news about the file.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
               platform_is_folder(path);
    }
    BY_HANDLE_FILE_INFORMATION now;
    bool known = GetFileInformationByHandle(there, &now) != FALSE;
    CloseHandle(there);
    return known && (now.dwVolumeSerialNumber != open.dwVolumeSerialNumber ||
                     now.nFileIndexHigh != open.nFileIndexHigh ||
                     now.nFileIndexLow != open.nFileIndexLow);
}

int64_t platform_log_links(FILE* log) {
    BY_HANDLE_FILE_INFORMATION open;
    if (!GetFileInformationByHandle(handle_of(log), &open)) {
        return -1;
    }
    return static_cast<int64_t>(open.nNumberOfLinks);
}

bool platform_log_present(const char* path) {
    if (GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    DWORD code = GetLastError();
    return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

namespace {

// The volume that holds `folder`, and where it is mounted: a drive's root, a share, or a
// folder of another volume.
// The serial from a handle to the folder itself, as the log's own is read: asking the volume
// for it makes Wine read the device, and say so on standard error when it may not.
bool volume_at(const std::wstring& folder, uint64_t* serial, std::wstring* root) {
    wchar_t mountedAt[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(folder.c_str(), mountedAt, MAX_PATH)) {
        return false;
    }
    HANDLE there = CreateFileW(folder.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (there == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    bool known = GetFileInformationByHandle(there, &info) != FALSE;
    CloseHandle(there);
    *serial = info.dwVolumeSerialNumber;
    *root = mountedAt;
    return known;
}

std::wstring folder_of(const char* logPath) {
    std::wstring folder = wide_of(logPath);
    PathRemoveFileSpecW(&folder[0]);
    folder.resize(wcslen(folder.c_str()));
    return folder.empty() ? std::wstring(L".") : folder;
}

}  // namespace

// Only a volume mounted into a folder of another (NTFS) has one around it; a drive letter
// or a share is at the top.
bool platform_folder_volumes(const char* logPath, uint64_t* on, uint64_t* around) {
    std::wstring root;
    if (!volume_at(folder_of(logPath), on, &root)) {
        return false;
    }
    *around = *on;
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) {
        root.pop_back();
    }
    if (root.size() <= 2 || PathIsUNCServerShareW(root.c_str())) {
        return true;
    }
    PathRemoveFileSpecW(&root[0]);
    std::wstring ignored;
    uint64_t outer = 0;
    if (volume_at(root.c_str(), &outer, &ignored)) {
        *around = outer;
    }
    return true;
}

bool platform_folder_volume(const char* logPath, uint64_t* on) {
    std::wstring root;
    return volume_at(folder_of(logPath), on, &root);
}

uint32_t platform_unmounted_error() { return ERROR_NOT_READY; }

bool platform_sync_log(FILE* log, uint32_t* code) {
    if (!FlushFileBuffers(handle_of(log))) {
        *code = GetLastError();
        return false;
    }
    return true;
}

const wchar_t* platform_sync_call() { return L"FlushFileBuffers"; }

// The console's shell sets its own title again once the program has ended.
void platform_keep_title() {}
void platform_put_title_back() {}

// A console's title, or nothing without a console: SetConsoleTitleW then fails, harmlessly.
bool platform_console_has_title() { return true; }

void platform_show_progress(const char* logPath, unsigned long tokens, bool) {
    std::wstring path = wide_of(logPath);
    std::wstring name = PathFindFileNameW(path.c_str());
    SetConsoleTitleW((L"serial_capture - " + name + L" - " + std::to_wstring(tokens)).c_str());
}

// The runtime appends by seeking to the end and then writing: two instances at one log could
// write over each other's records between the two. The instances' turn keeps them apart: a
// lock on one byte far past any data, so that readers and other programs' writers are never
// held up.
void platform_take_instances_turn(FILE* log) {
    // A file system without locks still gets its record, only without the turn.
    OVERLAPPED at = turn_byte();
    LockFileEx(handle_of(log), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

void platform_end_instances_turn(FILE* log) {
    OVERLAPPED at = turn_byte();
    UnlockFileEx(handle_of(log), 0, 1, 0, &at);
}

void platform_trim_log_end_inturn(FILE* log) { drop_trailing_ctrl_z(handle_of(log)); }

namespace {

// Made with the program, as the POSIX one is: whatever runs first may take it.
SRWLOCK stateLock = SRWLOCK_INIT;
void (*endingWords)() = nullptr;  // set once, before the handler is added
void (*endingHurry)() = nullptr;  // likewise
LONG endingBegun = 0;

// The process ends with the status Windows' own handler gives these events (Wine's gives 0).
// Nothing is left to flush, and another thread may hold the runtime's locks for ever.
void say_last_words() {
    endingWords();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// The system runs this on a new thread for each event (Wine one after another). The first
// starts the last words on a thread of their own, so that a later event, on Wine too, can
// hurry them; the last words end the process. Returning from a closing console's event ends
// the process at once, cutting the list short: that call waits for the last words instead,
// within the 5 s Windows gives it.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (InterlockedExchange(&endingBegun, 1) == 0) {
        if (!start_detached_thread(say_last_words)) {
            say_last_words();
        }
    } else {
        endingHurry();
    }
    if (event == CTRL_CLOSE_EVENT) {
        Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

void platform_on_ending(void (*lastWords)(), void (*hurry)()) {
    endingWords = lastWords;
    endingHurry = hurry;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool platform_start_thread(void (*body)()) { return start_detached_thread(body); }

void platform_lock_state() { AcquireSRWLockExclusive(&stateLock); }
void platform_unlock_state() { ReleaseSRWLockExclusive(&stateLock); }

namespace {

CONDITION_VARIABLE stateChanged = CONDITION_VARIABLE_INIT;

}  // namespace

void platform_wait_state_inlock(uint64_t us) {
    DWORD ms = us == 0 ? INFINITE : static_cast<DWORD>((us + 999u) / 1000u);
    SleepConditionVariableSRW(&stateChanged, &stateLock, ms, 0);
}

void platform_wake_state_waiters() { WakeAllConditionVariable(&stateChanged); }

uint64_t platform_monotonic_us() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart / frequency.QuadPart) * 1000000u +
           static_cast<uint64_t>(now.QuadPart % frequency.QuadPart) * 1000000u /
               static_cast<uint64_t>(frequency.QuadPart);
}

void platform_sleep_ms(uint32_t milliseconds) { Sleep(milliseconds); }
