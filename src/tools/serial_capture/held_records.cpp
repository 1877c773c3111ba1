#include "held_records.h"

#include <string>

#include "report.h"
#include "serial_log.h"

namespace {

// What a report's words add while records are held, so that the operator knows what ending
// the program now costs. The system's words lose their closing full stop when more follows.
std::string with_held(std::string words, size_t held) {
    if (held == 0) {
        return words;
    }
    std::string note = held == 1 ? message(Message::kOneRecordHeld)
                                 : message(Message::kRecordsHeld, {std::to_string(held)});
    if (!words.empty() && words.back() == '.') {
        words.pop_back();
    }
    return words.empty() ? note : words + "; " + note;
}

}  // namespace

void write_held_records(SerialLog* log, Writer writer, size_t toldLater) {
    std::string record;
    size_t held = 0;
    for (size_t taken = 0; ending_begin_call(writer, &record, &held); ++taken) {
        RecordWrite write = write_held_record(log, record);
        size_t heldNow = ending_end_call(write.written, taken < toldLater ? 1 : 0);
        const LogFailure& failure = write.failure;
        if (!failure.call.empty()) {
            report_about(failure.call.c_str(), failure.code, log->path,
                         write.written == 0 ? with_held(failure.words, heldNow) : failure.words);
        }
        if (write.written == 0) {
            break;
        }
    }
}

bool capture_serial(SerialLog* log, const char* serial, void (*show)(const char* serial)) {
    // Held before it is shown: a token on the console is in the log or in the ending's list.
    size_t heldBefore = 0;
    if (!ending_hold(serial_record(serial), &heldBefore)) {
        return false;
    }
    show(serial);
    ending_shown();
    write_held_records(log, Writer::kCapture, heldBefore);
    return ending_capture_goes_on();
}
