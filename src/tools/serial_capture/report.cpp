/*
 * Formats failure codes into wide report lines, and sends those and the filled-in messages through
 * the platform layer's writers. Text without a line end comes in; each writer here adds it just
 * before output.
 */
#include "report.h"

#include <cstdio>
#include <cwchar>

#include "cryptoki_names.h"
#include "platform.h"

std::wstring format_report(const wchar_t* text, uint32_t code) {
    const wchar_t kForm[] = L"%ls,ERR:0x%08X\n";
    // The text, ",ERR:0x", eight digits, the line end and the terminating zero.
    std::wstring line(std::wcslen(text) + 17, L'\0');
    int written = std::swprintf(&line[0], line.size(), kForm, text, static_cast<unsigned>(code));
    // The count from swprintf leaves out the terminating zero, so this drops it: a 12-character
    // text gets 29 characters and keeps 28. A negative count, a failed conversion, yields an empty
    // line.
    line.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return line;
}

void report(const wchar_t* text, uint32_t code) {
    platform_write_report(format_report(text, code));
    std::fflush(stdout);
}

void report_about(const wchar_t* text, uint32_t code, const std::string& about,
                  const std::string& words) {
    // Goes first, so the report line is flushed before any words reach standard error.
    report(text, code);
    if (!words.empty()) {
        tell(Message::kReportWords, {about, words});
    }
}

void tell(Message line, std::initializer_list<std::string> fields) {
    platform_write_error(message(line, fields) + "\n");
}

void tell_raw(Message line, std::initializer_list<std::string> fields) {
    platform_write_error_raw(message(line, fields) + "\n");
}

// Takes finished text, so the serial log can fill a line during the instances' turn and print it
// after the release.
void tell_filled(const std::string& line, bool raw) {
    if (raw) {
        platform_write_error_raw(line + "\n");
    } else {
        platform_write_error(line + "\n");
    }
}

std::string ckr_name(unsigned long rv) {
    const char* name = cryptoki_result_name(rv);
    // A std::string must not be built from a null pointer, hence the test.
    return name != nullptr ? name : std::string();
}
