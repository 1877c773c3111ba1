/*
 * Builds a message from its form in one pass, copying the words between the "{}" marks and putting
 * a field at each.
 */
#include "message_form.h"

#include <cstring>

std::string filled(const MessageForm& form, std::initializer_list<std::string> fields) {
    const char kField[] = "{}";
    std::string text;
    const std::string* field = fields.begin();
    const char* at = form.words;
    for (const char* found = std::strstr(at, kField); found != nullptr;
         found = std::strstr(at, kField)) {
        text.append(at, found);
        // With too few fields the mark vanishes; surplus fields are ignored.
        if (field != fields.end()) {
            text += *field++;
        }
        at = found + sizeof kField - 1;
    }
    return text + at;
}
