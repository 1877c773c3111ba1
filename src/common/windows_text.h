// Text between the logic's UTF-8 and Windows' wide calls, and the system's words for a code.
// Windows only: implemented in shared_platform_win32.cpp.
#ifndef WINDOWS_TEXT_H
#define WINDOWS_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

// UTF-8 as UTF-16, up to its first zero byte.
std::wstring wide_of(const std::string& utf8);
// UTF-16 in `codePage`, with WideCharToMultiByte's `flags`; empty when it cannot be.
std::string narrow_in_code_page(const wchar_t* text, size_t length, unsigned codePage,
                                unsigned long flags);
// UTF-16 as UTF-8.
std::string utf8_of(const wchar_t* text, size_t length);
std::string utf8_of(const std::wstring& text);
// Text in `codePage` as UTF-16; false when it is not valid there, with `flags`
// MB_ERR_INVALID_CHARS.
bool wide_in_code_page(unsigned codePage, unsigned long flags, const std::string& text,
                       std::wstring* wide);
// FormatMessageW's words for `code`, without their line end, with "%1" filled by `file`
// (left as it is when `file` is null); empty when the system has none.
std::string system_words(uint32_t code, const wchar_t* file);

#endif
