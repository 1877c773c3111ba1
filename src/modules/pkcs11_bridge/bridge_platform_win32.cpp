#include "bridge_platform.h"

#include <windows.h>

#include <cstring>

namespace {

std::wstring wide(const std::string& text) {
    int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &result[0], size);
    }
    result.resize(wcslen(result.c_str()));
    return result;
}

std::string narrow(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size > 0 ? size : 1), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_ACP, 0, text, -1, &result[0], size, nullptr, nullptr);
    }
    result.resize(std::strlen(result.c_str()));
    return result;
}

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
    std::string words = narrow(buffer);
    LocalFree(buffer);
    return words;
}

}  // namespace

void* bridge_load_module(const std::string& path, std::string* words) {
    // The module's own DLLs are looked for beside it, as its installer put them there.
    HMODULE module = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
    std::string text = narrow(path);
    size_t separator = text.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : text.substr(0, separator + 1);
}

void bridge_sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }
