/*
 * Converts text between UTF-16 and UTF-8 or another code page, words system errors, and starts
 * detached threads. The conversions call the system twice, first for the size and then for the
 * text.
 */
#include "shared_platform.h"
#include "windows_text.h"

#include <windows.h>

#include <cwchar>

// The length of -1 makes the size count the terminator, which the resize then cuts off. Text that
// cannot be converted gives an empty string.
std::wstring wide_of(const std::string& utf8) {
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], size);
    }
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
}

std::string narrow_in_code_page(const wchar_t* text, size_t length, unsigned codePage,
                                unsigned long flags) {
    // The system call treats a length of 0 as an error, so empty text is answered here.
    if (length == 0) {
        return std::string();
    }
    int count = static_cast<int>(length);
    int size = WideCharToMultiByte(codePage, flags, text, count, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(codePage, flags, text, count, &narrow[0], size, nullptr, nullptr);
    }
    return narrow;
}

std::string utf8_of(const wchar_t* text, size_t length) {
    return narrow_in_code_page(text, length, CP_UTF8, 0);
}

std::string utf8_of(const std::wstring& text) { return utf8_of(text.data(), text.size()); }

// False leaves *wide as it was. Flags such as MB_ERR_INVALID_CHARS decide whether malformed text
// fails or is replaced.
bool wide_in_code_page(unsigned codePage, unsigned long flags, const std::string& text,
                       std::wstring* wide) {
    if (text.empty()) {
        wide->clear();
        return true;
    }
    int length = static_cast<int>(text.size());
    int size = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    if (size <= 0) {
        return false;
    }
    wide->assign(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), length, &(*wide)[0], size);
    return true;
}

// Gives an empty string when the system has no words for the code.
std::string system_words(uint32_t code, const wchar_t* file) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) {
        return std::string();
    }
    std::wstring words(buffer, length);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER made this buffer with LocalAlloc, so it is released here once
    // copied.
    LocalFree(buffer);
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n')) {
        words.pop_back();
    }
    if (file != nullptr) {
        for (size_t at = words.find(L"%1"); at != std::wstring::npos; at = words.find(L"%1", at)) {
            words.replace(at, 2, file);
            // Steps over the inserted name, so that a file name containing "%1" is not expanded
            // again without end.
            at += std::wcslen(file);
        }
    }
    return utf8_of(words);
}

namespace {

DWORD WINAPI run_entry(LPVOID entry) {
    reinterpret_cast<void (*)()>(entry)();
    return 0;
}

}  // namespace

bool start_detached_thread(void (*entry)()) {
    HANDLE thread = CreateThread(nullptr, 0, run_entry, reinterpret_cast<LPVOID>(entry), 0,
                                 nullptr);
    if (thread == nullptr) {
        return false;
    }
    // Closing the handle does not stop the thread; it lets the system free the thread object once
    // it ends.
    CloseHandle(thread);
    return true;
}
