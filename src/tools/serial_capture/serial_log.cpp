#include "serial_log.h"

#include "platform.h"
#include "report.h"

namespace {

const char kLineEnd[] = "\r\n";
const int kLineFeed = '\n';
// How long the last attempt may begin records; Windows gives a closed console 5 s.
const uint64_t kLastWordsUs = 3000000;
// A call to the log this old has not answered; a younger one is only slow, and the ending
// lets it return.
const uint64_t kUnansweredUs = 1000000;
const uint32_t kPollMs = 10;

// How far the ending has come. Until it begins, the capture shows tokens and writes the
// log; from then on nothing more is shown, and the log passes to the last attempt at the next
// record boundary.
enum class Ending {
    kNotBegun,
    kTakingOver,   // the capture is still showing a token or inside a call to the log
    kLastAttempt,  // the last attempt writes what is held, on a thread of its own
    kWritten,      // the last attempt has written what it could
    kCutShort,     // out of time, or hurried: no further record is begun
    kListed,       // what was held is on standard error: nothing more is written or taken off
};

// What the log's writer, the capture or the last attempt, is doing now.
enum class Work {
    kNone,
    kShowing,  // the capture shows a token whose record is already held
    kInCall,   // a call to the log (open, write, sync, the instances' turn)
};

// Shared by the capture and the ending; guarded by the log's state lock, which is only ever
// held for a few steps and never across a call to the log or the console.
struct Turn {
    SerialLog* log;         // the log the ending speaks of; null until it opens
    Ending ending;
    Work work;
    uint64_t callSinceUs;   // when the call in progress began
    size_t writtenUntold;   // held records written and not yet said
};

Turn turn = {nullptr, Ending::kNotBegun, Work::kNone, 0, 0};


std::string count_of(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What a report's words add while records are held, so that the operator knows what ending
// the program now costs. The system's words lose their closing full stop when more follows.
std::string with_held(std::string words, size_t held) {
    if (held == 0) {
        return words;
    }
    std::string note = count_of(held, "record", "records") + " held: ending the program now leaves " +
                       (held == 1 ? "it" : "them") + " out of the log";
    if (!words.empty() && words.back() == '.') {
        words.pop_back();
    }
    return words.empty() ? note : words + "; " + note;
}

// A folder now on the file system that lay around the log's own: its disk or share is no
// longer mounted there, and a log created now would be hidden under it once it is again.
bool home_unmounted(SerialLog* log, bool loud, size_t held) {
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
                                   held));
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

// Opens the log from its path. Quiet, the failure is not reported (the program is ending);
// loud, its words say how many records are held.
bool open_stream(SerialLog* log, bool loud, size_t held) {
    if (home_unmounted(log, loud, held)) {
        return false;
    }
    PlatformFailure failure{0, std::string()};
    log->stream = platform_open_log(log->path, &failure);
    if (log->stream == nullptr) {
        if (loud) {
            report_about(L"fopen failed", failure.code, log->path, with_held(failure.words, held));
        }
        return false;
    }
    if (!log->home.known) {
        log->home.known = platform_folder_volumes(log->path, &log->home.on, &log->home.around);
    }
    log->fresh = true;
    log->remote = platform_log_is_remote(log->stream);
    return true;
}

// Where the last record was belongs to the file that is closed.
void close_stream(SerialLog* log) {
    platform_close_log(log->stream);
    log->stream = nullptr;
    log->last = LastWrite{{}, 0};
}

// Inside the instances' turn, first: the last write read back where it was made, as the
// file server has it. A record with other bytes there (another writer appended at a stale
// size) is kept to be written again at the end, said in full once per run, then with the
// count; a log that now ends before the write did was cut (emptied, rotated in place), and
// nothing is written again.
void read_back(SerialLog* log) {
    LastWrite last = log->last;
    log->last = LastWrite{{}, 0};
    std::string written;
    for (const std::string& record : last.records) {
        written += record + kLineEnd;
    }
    std::string there;
    if (written.empty() ||
        !platform_log_read_at(log->stream, last.at, written.size(), log->remote, &there)) {
        return;
    }
    std::string about = std::string("serial_capture: ") + log->path;
    if (there.size() < written.size()) {
        tell(about + " was cut short (emptied or rotated in place) after its last record; "
                     "nothing is written again");
        return;
    }
    size_t from = 0;
    for (const std::string& record : last.records) {
        size_t size = record.size() + 2;
        if (there.compare(from, size, written, from, size) != 0) {
            log->again.push_back(record);
            if (++log->writtenOver == 1) {
                tell(about + ": a record was written over by another writer of this log, and "
                             "is written again at its end; the file server does not keep the "
                             "benches' appends apart: give each bench a log of its own, or use "
                             "a share whose locks reach the server");
            } else {
                tell(about + ": another record was written over by another writer, and is "
                             "written again at its end (" + std::to_string(log->writtenOver) +
                             " so far)");
            }
        }
        from += size;
    }
}

// A log that was never opened, whose stream failed, or whose path no longer names the open
// file (deleted, rotated, replaced) is opened afresh from the path, so that a share or a stick
// that comes back is used again and records never go into a file that has left the path.
bool ready(SerialLog* log, bool loud, size_t held) {
    if (log->stream != nullptr && platform_log_replaced(log->stream, log->path)) {
        if (loud) {
            tell(std::string("serial_capture: ") + log->path +
                 " was deleted, moved or replaced; opening it again");
        }
        close_stream(log);
    }
    return log->stream != nullptr || open_stream(log, loud, held);
}

// Takes back exactly what a failed write added, so that no cut record stays as a line of
// its own; only bytes that are a beginning of this very write, found past the size before
// it, inside the record's lock. Anything else there is another program's, and stays.
bool take_back(FILE* stream, int64_t before, const std::string& text) {
    std::string added;
    int64_t size = platform_log_size(stream, false);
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
bool write_record(SerialLog* log, const std::string& record, bool loud, size_t held) {
    FILE* stream = log->stream;
    platform_begin_record(stream);
    if (log->fresh) {
        platform_trim_log_end(stream);
        log->fresh = false;
    }
    // The end is asked for last, just before the write, so that another client's append
    // has the least time to come in between.
    read_back(log);
    int64_t before = platform_log_size(stream, log->remote);
    int last = platform_log_last_byte(stream, before);
    bool lineOpen = last >= 0 && last != kLineFeed;
    if (lineOpen && !log->toldOpenLine && loud) {
        tell(std::string("serial_capture: ") + log->path +
             " does not end with a line end; the next record starts on a new line");
    }
    std::vector<std::string> records(log->again.begin(), log->again.end());
    records.push_back(record);
    std::string text = lineOpen ? kLineEnd : "";
    for (const std::string& each : records) {
        text += each + kLineEnd;
    }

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
                         with_held(platform_error_words(code), held));
        }
        return false;
    }
    log->toldOpenLine = false;
    log->again.clear();
    log->last = LastWrite{records, before + (lineOpen ? 2 : 0)};
    // The bytes are in the file now: a failed sync is reported, never written again.
    if (!synced && loud) {
        std::wstring call = std::wstring(platform_sync_call()) + L" failed";
        report_about(call.c_str(), syncCode, log->path, platform_error_words(syncCode));
    }
    return true;
}

// One held record into the log, the log opened first where it must be; false when it could
// not be written. Called outside the state lock, by the log's one writer.
bool put_record(SerialLog* log, const std::string& record, bool loud, size_t held) {
    return ready(log, loud, held) && write_record(log, record, loud, held);
}

// The last attempt, inside the state lock, once it has the log: the last record read back
// as the next record would, in the instances' turn, outside the lock; whatever is to be
// written again goes first among the held records.
void recheck_last_record() {
    SerialLog* log = turn.log;
    turn.work = Work::kInCall;
    turn.callSinceUs = platform_monotonic_us();
    platform_unlock_log_state();
    if (log->stream != nullptr && !log->last.records.empty()) {
        platform_begin_record(log->stream);
        read_back(log);
        platform_end_record(log->stream);
    }
    platform_lock_log_state();
    turn.work = Work::kNone;
    log->held.insert(log->held.begin(), log->again.begin(), log->again.end());
    log->again.clear();
}

void tell_written(const SerialLog* log, size_t count) {
    if (count > 0) {
        tell("serial_capture: " + count_of(count, "held record", "held records") +
             " written to " + log->path);
    }
}

// Inside the state lock: the log's writer begins a call with the oldest held record.
std::string begin_call() {
    turn.work = Work::kInCall;
    turn.callSinceUs = platform_monotonic_us();
    return turn.log->held.front();
}

// Inside the state lock: the call has returned. A record written is taken off, unless the
// list has been made meanwhile (the program is ending; the list stands as it is).
void end_call(bool written, bool wasHeld) {
    turn.work = Work::kNone;
    if (written && turn.ending != Ending::kListed) {
        turn.log->held.pop_front();
        turn.writtenUntold += wasHeld ? 1 : 0;
    }
}

// The ending's own thread: it waits for the capture to leave the log at a record boundary,
// then writes what is held, quietly, until a write fails or it is cut short. A call that
// does not return keeps only this thread.
void last_attempt() {
    platform_lock_log_state();
    for (;;) {
        if (turn.ending == Ending::kTakingOver && turn.work == Work::kNone) {
            turn.ending = Ending::kLastAttempt;
            recheck_last_record();
        }
        if (turn.ending == Ending::kTakingOver) {
            platform_unlock_log_state();
            platform_sleep_ms(kPollMs);
            platform_lock_log_state();
            continue;
        }
        if (turn.ending != Ending::kLastAttempt) {
            break;
        }
        if (turn.log->held.empty()) {
            turn.ending = Ending::kWritten;
            break;
        }
        std::string record = begin_call();
        platform_unlock_log_state();
        bool written = put_record(turn.log, record, false, 0);
        platform_lock_log_state();
        end_call(written, true);
        if (!written && turn.ending == Ending::kLastAttempt) {
            turn.ending = Ending::kWritten;
        }
    }
    platform_unlock_log_state();
}

// Why the list comes before every held record could be written: a call to the log that has
// been out for a second or more, the time, or a further signal.
std::string why_cut_short(bool outOfTime, Work work, uint64_t callUs) {
    if (work == Work::kInCall) {
        return "serial_capture: the log has not answered for " +
               count_of(static_cast<size_t>(callUs / 1000000u), "second", "seconds") +
               "; ending without waiting for it (the first record below was being written)";
    }
    if (!outOfTime) {
        return "serial_capture: asked again to end; ending before every held record is written";
    }
    return "serial_capture: " + std::to_string(kLastWordsUs / 1000000u) +
           " seconds have passed; ending before every held record is written";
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
    log->path = path;
    log->stream = nullptr;
    log->fresh = false;
    log->toldOpenLine = false;
    log->held.clear();
    log->home = LogHome{false, 0, 0, false};
    log->remote = false;
    log->last = LastWrite{{}, 0};
    log->again.clear();
    log->writtenOver = 0;
    // Outside the lock, as every call to the log: an open that never returns (a share gone)
    // must not keep the ending from it. Nothing is held yet, so the ending has nothing to list.
    open_stream(log, true, 0);
    platform_lock_log_state();
    turn.log = log;
    platform_unlock_log_state();
}

bool capture_serial(SerialLog* log, const char* serial, void (*show)(const char* serial)) {
    platform_lock_log_state();
    if (turn.ending != Ending::kNotBegun) {
        platform_unlock_log_state();
        return false;
    }
    // Held before it is shown: a token on the console is in the log or in the ending's list.
    log->held.push_back(serial_record(serial));
    size_t heldBefore = log->held.size() - 1;
    turn.work = Work::kShowing;
    platform_unlock_log_state();
    show(serial);

    size_t taken = 0;
    platform_lock_log_state();
    turn.work = Work::kNone;
    while (turn.ending == Ending::kNotBegun && !log->held.empty()) {
        size_t held = log->held.size();
        std::string record = begin_call();
        platform_unlock_log_state();
        bool written = put_record(log, record, true, held);
        platform_lock_log_state();
        end_call(written, taken < heldBefore);
        ++taken;
        if (!written) {
            break;
        }
    }
    bool capturing = turn.ending == Ending::kNotBegun;
    size_t told = capturing ? turn.writtenUntold : 0;  // once ending, the last words say it
    if (capturing) {
        turn.writtenUntold = 0;
    }
    platform_unlock_log_state();
    tell_written(log, told);
    return capturing;
}

void serial_log_last_words() {
    platform_lock_log_state();
    // Hurried already, by an event that came while this thread was starting, or not at all.
    bool hurried = turn.ending == Ending::kCutShort;
    if (turn.ending != Ending::kNotBegun && !hurried) {
        platform_unlock_log_state();
        return;
    }
    uint64_t begun = platform_monotonic_us();
    // With nothing held, the last record is still read back before the program ends.
    bool anything = turn.log != nullptr;
    if (!anything) {
        turn.ending = Ending::kListed;
    } else if (!hurried) {
        turn.ending = Ending::kTakingOver;
    }
    platform_unlock_log_state();
    if (!anything) {
        return;
    }
    // Without a thread of its own there is no last attempt: only the list.
    bool attempting = platform_start_thread(last_attempt);

    bool outOfTime = false;
    platform_lock_log_state();
    for (;;) {
        uint64_t now = platform_monotonic_us();
        bool writing = turn.ending == Ending::kTakingOver || turn.ending == Ending::kLastAttempt;
        if (writing && now - begun >= kLastWordsUs) {
            turn.ending = Ending::kCutShort;
            outOfTime = true;
            writing = false;
        }
        // A call that is only slow is let return, so that its record is known to be in the
        // log or not: written once or listed once, never both.
        bool slowCall = turn.work == Work::kInCall && now - turn.callSinceUs < kUnansweredUs;
        if (!attempting || (!writing && !slowCall)) {
            break;
        }
        platform_unlock_log_state();
        platform_sleep_ms(kPollMs);
        platform_lock_log_state();
    }
    SerialLog* log = turn.log;
    bool cutShort = attempting && turn.ending == Ending::kCutShort;  // else nothing to say why
    Work work = turn.work;
    uint64_t callUs = platform_monotonic_us() - turn.callSinceUs;
    std::deque<std::string> records = log->held;
    size_t written = turn.writtenUntold;
    turn.ending = Ending::kListed;
    platform_unlock_log_state();

    if (!records.empty() && cutShort) {
        tell(why_cut_short(outOfTime, work, callUs));
    }
    tell_written(log, written);
    if (records.empty()) {
        return;
    }
    tell("serial_capture: " + count_of(records.size(), "record is", "records are") + " not in " +
         log->path + "; here as the log would have " + (records.size() == 1 ? "it:" : "them:"));
    for (const std::string& record : records) {
        tell_raw(console_form(record));
    }
}

void serial_log_hurry() {
    platform_lock_log_state();
    // Not begun yet: the last words' thread is still starting, and finds itself hurried.
    if (turn.ending == Ending::kNotBegun || turn.ending == Ending::kTakingOver ||
        turn.ending == Ending::kLastAttempt) {
        turn.ending = Ending::kCutShort;
    }
    platform_unlock_log_state();
}
