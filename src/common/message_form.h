// Each program of ours keeps every line it can write to standard error, and the words that
// fill a line's field, in one table of these, so that its guide can be held against it.
#ifndef SERIAL_CAPTURE_MESSAGE_FORM_H
#define SERIAL_CAPTURE_MESSAGE_FORM_H

#include <cstddef>
#include <initializer_list>
#include <string>

struct MessageForm {
    const char* words;  // "{}" stands where a field goes
    const char* about;  // when it is said, and what its fields are
    const char* only = nullptr;  // "Windows" or "Linux": said by that platform's build alone
};

// An entry of a table, named by its message, so that a table out of order fails to build: a
// line said in another message's words would mislead an operator.
template <typename Name>
struct MessageEntry {
    Name message;
    MessageForm form;
};

template <typename Name, size_t count>
constexpr bool in_order(const MessageEntry<Name> (&entries)[count]) {
    for (size_t i = 0; i < count; ++i) {
        if (static_cast<size_t>(entries[i].message) != i) {
            return false;
        }
    }
    return true;
}

// The words with each "{}" replaced by the next field, in order.
std::string filled(const MessageForm& form, std::initializer_list<std::string> fields);

#endif
