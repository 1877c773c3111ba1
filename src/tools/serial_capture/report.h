// Every failure the tool meets is one line on standard output: a fixed text naming the call,
// then ",ERR:0x" and the code as eight upper-case hexadecimal digits. What it was about, and
// words for the code, may follow on standard error.
#ifndef SERIAL_CAPTURE_REPORT_H
#define SERIAL_CAPTURE_REPORT_H

#include <cstdint>
#include <initializer_list>
#include <string>

#include "messages.h"

std::wstring format_report(const wchar_t* text, uint32_t code);
// Writes the report line and flushes standard output, so that a piped console sees it now.
void report(const wchar_t* text, uint32_t code);
// The same, then "serial_capture: <about>: <words>" on standard error when there are words.
void report_about(const wchar_t* text, uint32_t code, const std::string& about,
                  const std::string& words);
// One line on standard error, in the table's words with the fields filled in; its end is
// added.
void tell(Message line, std::initializer_list<std::string> fields = {});
// The same for a line that holds a serial's bytes, which reach standard error as they are,
// as the SN: lines reach standard output: on Windows never read as UTF-8.
void tell_raw(Message line, std::initializer_list<std::string> fields = {});
// A line already filled in, its end added: `raw` as tell_raw says it, else as tell does.
void tell_filled(const std::string& line, bool raw);
// The standard name of a Cryptoki result ("CKR_DEVICE_ERROR"), or empty for one it lacks.
std::string ckr_name(unsigned long rv);

#endif
