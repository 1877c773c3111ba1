// Every failure the tool meets is one line on standard output: a fixed text naming the call,
// then ",ERR:0x" and the code as eight upper-case hexadecimal digits.
#ifndef SERIAL_CAPTURE_REPORT_H
#define SERIAL_CAPTURE_REPORT_H

#include <cstdint>
#include <string>

std::wstring format_report(const wchar_t* text, uint32_t code);
// Writes the report line and flushes standard output, so that a piped console sees it now.
void report(const wchar_t* text, uint32_t code);

#endif
