// Each program of ours keeps every line it can write to standard error, and the words that
// fill a line's field, in one table of these, so that its guide can be held against it.
#ifndef SERIAL_CAPTURE_MESSAGE_FORM_H
#define SERIAL_CAPTURE_MESSAGE_FORM_H

#include <initializer_list>
#include <string>

struct MessageForm {
    const char* words;  // "{}" stands where a field goes
    const char* about;  // when it is said, and what its fields are
};

// The words with each "{}" replaced by the next field, in order.
std::string filled(const MessageForm& form, std::initializer_list<std::string> fields);

#endif
