/*
 * Copies text byte by byte, spelling control bytes out in hexadecimal.
 */
#include "console_form.h"

std::string console_form(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string shown;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would otherwise compare below 0x20.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += kDigits[byte >> 4];
            shown += kDigits[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}
