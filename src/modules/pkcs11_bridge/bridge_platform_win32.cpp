#include "bridge_platform.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

namespace {

// Text in the code page given; false when it is not valid there.
bool to_wide(UINT codePage, DWORD flags, const std::string& text, std::wstring* result) {
    if (text.empty()) {
        result->clear();
        return true;
    }
    int size = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
    if (size <= 0) {
        return false;
    }
    result->assign(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), &(*result)[0],
                        size);
    return true;
}

std::wstring wide(const std::string& utf8) {
    std::wstring result;
    to_wide(CP_UTF8, 0, utf8, &result);
    return result;
}

std::string utf8(const wchar_t* text, size_t length) {
    if (length == 0) {
        return std::string();
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                   nullptr, nullptr);
    std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &result[0], size, nullptr,
                            nullptr);
    }
    return result;
}

std::string utf8(const wchar_t* text) { return utf8(text, wcslen(text)); }

std::string system_words(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) {
        return "error " + std::to_string(code);
    }
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) {
        buffer[--length] = L'\0';
    }
    std::string words = utf8(buffer);
    LocalFree(buffer);
    return words;
}

}  // namespace

void* bridge_load_module(const std::string& path, std::string* words) {
    // The search flags take only a full path.
    std::wstring given = wide(path);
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
        *words = system_words(code) + " (" + std::to_string(code) + ")";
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
    std::string text = utf8(path, length);
    size_t separator = text.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : text.substr(0, separator + 1);
}

bool bridge_path_is_absolute(const std::string& path) {
    // A drive and its root, or a share; "\dir" and "C:dir" depend on the current drive or
    // folder, and are taken as relative.
    bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                      (path[0] >= 'a' && path[0] <= 'z')) &&
                 path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    bool share = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
                 (path[1] == '\\' || path[1] == '/');
    return drive || share;
}

const char* bridge_path_separators() { return "\\/"; }

std::string bridge_environment(const char* name) {
    const wchar_t* value = _wgetenv(wide(name).c_str());
    return value != nullptr ? utf8(value) : std::string();
}

bool bridge_read_text(const std::string& path, std::string* text, std::string* words) {
    FILE* file = _wfopen(wide(path).c_str(), L"rb");
    if (file == nullptr) {
        *words = std::strerror(errno);
        return false;
    }
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, n);
    }
    std::fclose(file);
    std::wstring decoded;
    // Notepad writes UTF-8 now; older editors wrote the ANSI code page.
    if (to_wide(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, &decoded)) {
        *text = bytes;
    } else {
        to_wide(CP_ACP, 0, bytes, &decoded);
        *text = utf8(decoded.data(), decoded.size());
    }
    return true;
}

namespace {

DWORD WINAPI run_entry(LPVOID entry) {
    reinterpret_cast<void (*)()>(entry)();
    return 0;
}

}  // namespace

bool bridge_start_thread(void (*entry)()) {
    HANDLE thread = CreateThread(nullptr, 0, run_entry, reinterpret_cast<LPVOID>(entry), 0,
                                 nullptr);
    if (thread == nullptr) {
        return false;
    }
    CloseHandle(thread);
    return true;
}
