#include "serial_log.h"

#include "platform.h"
#include "report.h"

namespace {

const char kLineEnd[] = "\r\n";
const int kLineFeed = '\n';
// How long the ending waits for a record in progress; Windows gives a closed console 5 s.
const uint32_t kLastWordsWaitMs = 3000;

// The log the ending speaks of; guarded by the log's state lock.
SerialLog* watched = nullptr;

std::string count_of(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What a report's words add while records are held, so that the operator knows what ending
// the program now costs.
std::string with_held(std::string words, const SerialLog* log) {
    size_t held = log->held.size();
    if (held == 0) {
        return words;
    }
    std::string note = count_of(held, "record", "records") + " held: ending the program now leaves " +
                       (held == 1 ? "it" : "them") + " out of the log";
    return words.empty() ? note : words + "; " + note;
}

// A folder now on the file system that lay around the log's own: its disk or share is no
// longer mounted there, and a log created now would be hidden under it once it is again.
bool home_unmounted(SerialLog* log, bool loud) {
    LogHome* home = &log->home;
    uint64_t now = 0;
    if (!home->known || !platform_folder_volume(log->path, &now) || now == home->on) {
        return false;
    }
    if (now == home->around) {
        if (loud) {
            report_about(L"fopen failed", platform_unmounted_error(), log->path,
                         with_held("the log's disk or share is no longer mounted at its folder; "
                                   "the records are held until it is mounted again",
                                   log));
        }
        return true;
    }
    if (!home->toldElsewhere && loud) {
        tell(std::string("serial_capture: ") + log->path +
             " is now on another disk or share than at start");
        home->toldElsewhere = true;
    }
    return false;
}

// Opens the log from its path. Quiet, the failure is not reported (the program is ending).
bool open_stream(SerialLog* log, bool loud) {
    if (home_unmounted(log, loud)) {
        return false;
    }
    PlatformFailure failure{0, std::string()};
    log->stream = platform_open_log(log->path, &failure);
    if (log->stream == nullptr) {
        if (loud) {
            report_about(L"fopen failed", failure.code, log->path, with_held(failure.words, log));
        }
        return false;
    }
    if (!log->home.known) {
        log->home.known = platform_folder_volumes(log->path, &log->home.on, &log->home.around);
    }
    log->fresh = true;
    return true;
}

void close_stream(SerialLog* log) {
    platform_close_log(log->stream);
    log->stream = nullptr;
}

// A log that was never opened, whose stream failed, or whose path no longer names the open
// file (deleted, rotated, replaced) is opened afresh from the path, so that a share or a stick
// that comes back is used again and records never go into a file that has left the path.
bool ready(SerialLog* log, bool loud) {
    if (log->stream != nullptr && platform_log_replaced(log->stream, log->path)) {
        if (loud) {
            tell(std::string("serial_capture: ") + log->path +
                 " was deleted, moved or replaced; opening it again");
        }
        close_stream(log);
    }
    return log->stream != nullptr || open_stream(log, loud);
}

// Takes back exactly what a failed write added, so that no cut record stays as a line of
// its own; only bytes that are a beginning of this very write, found past the size before
// it, inside the record's lock. Anything else there is another program's, and stays.
bool take_back(FILE* stream, int64_t before, const std::string& text) {
    std::string added;
    int64_t size = platform_log_size(stream);
    if (before < 0 || size < before ||
        !platform_log_read_at(stream, before, static_cast<size_t>(size - before), false, &added) ||
        added.size() != static_cast<size_t>(size - before)) {
        return false;
    }
    if (added.empty()) {
        return true;
    }
    return added.size() <= text.size() && text.compare(0, added.size(), added) == 0 &&
           platform_cut_log(stream, before);
}

// One record, in one write, inside the instances' turn: the file's last byte is read there,
// so that text someone appended meanwhile without a line end gets one of its own, in the
// same write, and no record is ever glued to another line.
bool write_record(SerialLog* log, const std::string& record, bool loud) {
    FILE* stream = log->stream;
    platform_begin_record(stream);
    if (log->fresh) {
        platform_trim_log_end(stream);
        log->fresh = false;
    }
    int64_t before = platform_log_size(stream);
    int last = platform_log_last_byte(stream, before);
    bool lineOpen = last >= 0 && last != kLineFeed;
    if (lineOpen && !log->toldOpenLine && loud) {
        tell(std::string("serial_capture: ") + log->path +
             " does not end with a line end; the next record starts on a new line");
    }
    std::string text = (lineOpen ? kLineEnd : "") + record + kLineEnd;

    platform_clear_os_error();
    int printed = std::fprintf(stream, "%s", text.c_str());
    bool printFailed = printed < 0 || std::ferror(stream) != 0;
    uint32_t code = platform_last_os_error();
    bool flushFailed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
    if (!printFailed && flushFailed) {
        code = platform_last_os_error();
    }
    bool failed = printFailed || flushFailed;
    bool takenBack = failed && take_back(stream, before, text);
    uint32_t syncCode = 0;
    bool synced = failed || platform_sync_log(stream, &syncCode);
    platform_end_record(stream);

    if (failed) {
        close_stream(log);
        // What could not be taken back ends without a line end: the next record starts on a
        // line of its own, found so by its own last-byte read, and said no more.
        log->toldOpenLine = lineOpen || !takenBack;
        if (loud) {
            report_about(printFailed ? L"fprintf failed" : L"fflush failed", code, log->path,
                         with_held(platform_error_words(code), log));
        }
        return false;
    }
    log->toldOpenLine = false;
    // The bytes are in the file now: a failed sync is reported, never written again.
    if (!synced && loud) {
        std::wstring call = std::wstring(platform_sync_call()) + L" failed";
        report_about(call.c_str(), syncCode, log->path, platform_error_words(syncCode));
    }
    return true;
}

// Writes the held records, oldest first, until one fails; returns how many were written.
size_t write_held(SerialLog* log, bool loud) {
    if (!ready(log, loud)) {
        return 0;
    }
    size_t written = 0;
    while (!log->held.empty() && write_record(log, log->held.front(), loud)) {
        log->held.pop_front();
        ++written;
    }
    return written;
}

void tell_written(const SerialLog* log, size_t count) {
    if (count > 0) {
        tell("serial_capture: " + count_of(count, "held record", "held records") +
             " written to " + log->path);
    }
}

}  // namespace

std::string serial_record(const std::string& serial) {
    if (serial.find_first_of(",\"\r\n") == std::string::npos) {
        return "SN," + serial;
    }
    std::string field = "\"";
    for (char byte : serial) {
        field += byte == '"' ? "\"\"" : std::string(1, byte);
    }
    return "SN," + field + "\"";
}

std::string console_form(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string shown;
    for (char c : text) {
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

void open_serial_log(SerialLog* log, const char* path) {
    platform_lock_log_state();
    log->path = path;
    log->stream = nullptr;
    log->fresh = false;
    log->toldOpenLine = false;
    log->held.clear();
    log->home = LogHome{false, 0, 0, false};
    open_stream(log, true);
    watched = log;
    platform_unlock_log_state();
}

void append_serial_record(SerialLog* log, const char* serial) {
    platform_lock_log_state();
    log->held.push_back(serial_record(serial));
    size_t heldBefore = log->held.size() - 1;
    size_t written = write_held(log, true);
    tell_written(log, written < heldBefore ? written : heldBefore);
    platform_unlock_log_state();
}

void serial_log_last_words() {
    // A call to the log that never returns must not keep the program from ending.
    if (!platform_lock_log_state_within(kLastWordsWaitMs)) {
        tell("serial_capture: the log has not answered for " +
             std::to_string(kLastWordsWaitMs / 1000) +
             " seconds; ending without a last attempt: the tokens shown since its last record "
             "may be missing from it");
        return;
    }
    SerialLog* log = watched;
    if (log == nullptr || log->held.empty()) {
        return;
    }
    tell_written(log, write_held(log, false));
    if (log->held.empty()) {
        return;
    }
    tell("serial_capture: " + count_of(log->held.size(), "record is", "records are") +
         " not in " + log->path + "; here as the log would have them:");
    for (const std::string& record : log->held) {
        tell(console_form(record));
    }
}
