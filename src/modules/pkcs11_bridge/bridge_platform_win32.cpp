#include "bridge_platform.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "bridge_config.h"
#include "bridge_messages.h"
#include "windows_path_rules.h"
#include "windows_text.h"

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

namespace {

std::string words_for(DWORD code) {
    std::string words = system_words(code, nullptr);
    return words.empty() ? "error " + std::to_string(code) : words;
}

}  // namespace

void* bridge_load_module(const std::string& path, std::string* words) {
    // The search flags take only a full path.
    std::wstring given = wide_of(path);
    wchar_t full[MAX_PATH * 4] = {};
    DWORD length = GetFullPathNameW(given.c_str(), MAX_PATH * 4, full, nullptr);
    const wchar_t* name = length > 0 && length < MAX_PATH * 4 ? full : given.c_str();
    // The module's own DLLs beside it, as its installer put them, and the system's; never
    // the current directory, where the log is written and anyone may leave a DLL.
    HMODULE module = LoadLibraryExW(name, nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                        LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Vista, and 7 without KB2533623, know no search flags.
        module = LoadLibraryExW(name, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module == nullptr) {
        DWORD code = GetLastError();
        *words = words_for(code) + " (" + std::to_string(code) + ")";
    }
    return reinterpret_cast<void*>(module);
}

void* bridge_find_entry(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

std::string bridge_own_directory() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&bridge_own_directory), &self)) {
        return std::string();
    }
    wchar_t path[MAX_PATH * 4] = {};
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) {
        return std::string();
    }
    std::string text = utf8_of(path, length);
    size_t separator = text.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : text.substr(0, separator + 1);
}

bool bridge_path_is_absolute(const std::string& path) {
    // A drive and its root, or a share; "\dir" and "C:dir" depend on the current drive or
    // folder, and are taken as relative.
    bool drive = windows_has_drive(path.c_str()) && windows_is_separator(path[2]);
    bool share = windows_is_separator(path[0]) && windows_is_separator(path[1]);
    return drive || share;
}

const char* bridge_path_separators() { return "\\/"; }

std::string bridge_environment(const char* name) {
    const wchar_t* value = _wgetenv(wide_of(name).c_str());
    return value != nullptr ? utf8_of(value) : std::string();
}

bool bridge_read_text(const std::string& path, std::string* text, std::string* words) {
    FILE* file = _wfopen(wide_of(path).c_str(), L"rb");
    if (file == nullptr) {
        *words = std::strerror(errno);
        return false;
    }
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, n);
    }
    bool failed = std::ferror(file) != 0;
    int code = errno;
    std::fclose(file);
    if (failed) {
        *words = bridge_message(BridgeMessage::kConfigReadFails,
                                {std::strerror(code), std::to_string(code)});
        return false;
    }
    if (starts_as_utf16(bytes)) {
        *text = bytes;  // UTF-16: left as it is, for the parser to name
        return true;
    }
    std::wstring decoded;
    // Notepad writes UTF-8 now; older editors wrote the ANSI code page.
    if (wide_in_code_page(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, &decoded)) {
        *text = bytes;
    } else {
        wide_in_code_page(CP_ACP, 0, bytes, &decoded);
        *text = utf8_of(decoded);
    }
    return true;
}

bool bridge_open_append(const std::string& path, std::intptr_t* file, std::string* words) {
    // FILE_APPEND_DATA alone: each write lands at the end, whoever else writes.
    HANDLE handle = CreateFileW(wide_of(path).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        *words = words_for(code) + " (" + std::to_string(code) + ")";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        *words = "not a plain file";
        CloseHandle(handle);
        return false;
    }
    *file = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

void bridge_append(std::intptr_t file, const char* bytes, size_t size) {
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(file), bytes, static_cast<DWORD>(size), &written, nullptr);
}
