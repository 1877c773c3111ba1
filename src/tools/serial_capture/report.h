// Every failure the tool meets is one line on standard output: a fixed text naming the call,
// then ",ERR:0x" and the code as eight upper-case hexadecimal digits. What it was about, and
// words for the code, may follow on standard error.
#ifndef SERIAL_CAPTURE_REPORT_H
#define SERIAL_CAPTURE_REPORT_H

#include <cstdint>
#include <string>

std::wstring format_report(const wchar_t* text, uint32_t code);
// Writes the report line and flushes standard output, so that a piped console sees it now.
void report(const wchar_t* text, uint32_t code);
// The same, then "serial_capture: <about>: <words>" on standard error when there are words.
void report_about(const wchar_t* text, uint32_t code, const std::string& about,
                  const std::string& words);
// One line on standard error, as it is given (every line starts "serial_capture: "); its end
// is added.
void tell(const std::string& line);
// The same for a line that holds a serial's bytes, which reach standard error as they are,
// as the SN: lines reach standard output: on Windows never read as UTF-8.
void tell_raw(const std::string& line);
// The standard name of a Cryptoki result ("CKR_DEVICE_ERROR"), or empty for one it lacks.
std::string ckr_name(unsigned long rv);

#endif
