// How a serial or a record is shown on the console: one line whatever its bytes. Plain text,
// no call to the system, for the judgement's words and the ending's lists alike.
#ifndef SERIAL_CAPTURE_CONSOLE_FORM_H
#define SERIAL_CAPTURE_CONSOLE_FORM_H

#include <string>

// Text as the console shows it, one line whatever its bytes: each control byte (below 0x20,
// and 0x7F) as \xHH; every other byte as it is.
std::string console_form(const std::string& text);

#endif
