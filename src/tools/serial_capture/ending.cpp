#include "ending.h"

#include <algorithm>
#include <deque>

#include "console_form.h"
#include "platform.h"
#include "report.h"
#include "serial_log.h"

namespace {

// How long the last attempt may begin records; Windows gives a closed console 5 s.
const uint64_t kLastWordsUs = 3000000;
// A call to the log this old has not answered; a younger one is only slow, and the ending
// lets it return.
const uint64_t kUnansweredUs = 1000000;

// How far the ending has come. Until it begins, the capture shows tokens and writes the
// log; from then on nothing more is shown, and the log passes to the last attempt at the next
// record boundary.
enum class Stage {
    kNotBegun,
    kTakingOver,   // the capture is still showing a token or inside a call to the log
    kLastAttempt,  // the last attempt writes what is held, on a thread of its own
    kWritten,      // the last attempt has written what it could
    kOutOfTime,    // cut short by the time: no further record is begun
    kHurried,      // cut short by a further ending event, likewise
    kListed,       // what was held is on standard error: nothing more is written or taken off
};

// Shared by the capture, the watch, the last attempt and the last words; only the program's
// state lock guards it, which is only ever held for a few steps and never across a call to
// the log or the console. Every change wakes whoever waits for one. The functions that run
// with it held end in _inlock.
struct Shared {
    SerialLog* log;  // the log the ending speaks of; null until it opens
    Stage stage;
    bool showing;    // the capture shows a token whose record is already held
    bool inCall;     // the log's writer is inside a call to the log
    bool inLook;     // that call is a read-back, which writes no record
    uint64_t callSinceUs;
    uint64_t writes;  // calls that wrote records, for the watch to follow
    // Records not known to be in the log, oldest first, the one being written included.
    std::deque<std::string> held;
    size_t writtenUntold;  // held records written and not yet said
    // Records of a log on a share that the last attempt could not watch for as long as a
    // client could still write over them.
    std::vector<std::string> unconfirmed;
    // Records the read-back found only elsewhere, alone: perhaps not in the log.
    std::vector<std::string> unsure;
};

Shared shared = {nullptr, Stage::kNotBegun, false, false, false, 0, 0, {}, 0, {}, {}};

// The state lock for one step of the functions below, let go however the step ends.
struct StateLock {
    StateLock() { platform_lock_state(); }
    ~StateLock() {
        platform_wake_state_waiters();
        platform_unlock_state();
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
};

bool has_the_log_inlock(Writer writer) {
    return writer == Writer::kLastAttempt ? shared.stage == Stage::kLastAttempt
                                          : shared.stage == Stage::kNotBegun;
}

// Until no other writer is inside a call (nor, for the watch, is the capture
// showing a token, whose call comes next); false once `writer` has lost the log meanwhile.
bool log_free_for_inlock(Writer writer) {
    while (has_the_log_inlock(writer) &&
           (shared.inCall || (writer == Writer::kWatch && shared.showing))) {
        platform_wait_state_inlock(0);
    }
    return has_the_log_inlock(writer);
}

bool cut_short_inlock() {
    return shared.stage == Stage::kOutOfTime || shared.stage == Stage::kHurried;
}

std::string count_of(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void tell_written(const SerialLog* log, size_t count) {
    if (count == 1) {
        tell(Message::kOneHeldRecordWritten, {log->path});
    } else if (count > 1) {
        tell(Message::kHeldRecordsWritten, {std::to_string(count), log->path});
    }
}

// Once the capture has left the log at a record boundary, the last attempt has it; false
// when the ending was cut short meanwhile.
bool taken_over() {
    StateLock lock;
    while (shared.stage == Stage::kTakingOver && (shared.showing || shared.inCall)) {
        platform_wait_state_inlock(0);
    }
    if (shared.stage != Stage::kTakingOver) {
        return false;
    }
    shared.stage = Stage::kLastAttempt;
    return true;
}

// How often the last attempt reads back a share's recent records, as the watch does.
const uint64_t kLookEveryUs = 1000000;

// The last attempt's writes: what is held, until a write fails or the ending is cut short.
void write_what_is_held() {
    std::string record;
    size_t held = 0;
    while (ending_begin_call(Writer::kLastAttempt, &record, &held)) {
        RecordWrite write = write_held_record(shared.log, record);
        ending_end_call(write.written, write.written > 0 ? 1 : 0);
        if (write.written == 0) {
            break;
        }
    }
}

// Between the last attempt's calls: on a share, what is recent is not known to stay, and is
// noted for the last words.
void note_unconfirmed() {
    std::vector<std::string> recent =
        shared.log->remote ? recent_records(shared.log) : std::vector<std::string>();
    StateLock lock;
    if (shared.stage != Stage::kListed) {
        shared.unconfirmed = recent;
    }
}

// One read-back by the last attempt, as the next record's would; records found gone are
// written again.
void look_at_the_last_writes() {
    if (!ending_begin_look(Writer::kLastAttempt)) {
        return;
    }
    size_t gone = look_back(shared.log);
    ending_end_call(0, 0);
    if (gone > 0) {
        write_what_is_held();
    }
    note_unconfirmed();
}

// Until `us` from now, or until the ending is cut short; false then.
bool last_attempt_waits_inlock(uint64_t us) {
    uint64_t until = platform_monotonic_us() + us;
    for (uint64_t now = platform_monotonic_us();
         shared.stage == Stage::kLastAttempt && now < until; now = platform_monotonic_us()) {
        platform_wait_state_inlock(until - now);
    }
    return shared.stage == Stage::kLastAttempt;
}

// The ending's own thread: once the capture has left the log, its recent writes are read
// back as the next record would, then what is held is written until a write fails or the
// ending is cut short. On a share the recent records, the last attempt's own too, are then
// read back every second until none could still be written over or the ending's time is
// up. A call that does not return keeps only this thread.
void last_attempt() {
    if (!taken_over()) {
        return;
    }
    look_at_the_last_writes();
    write_what_is_held();
    note_unconfirmed();
    for (;;) {
        uint64_t until = shared.log->remote ? watched_until_us(shared.log) : 0;
        uint64_t now = platform_monotonic_us();
        if (until == 0) {
            break;
        }
        // A look that could not read the log lets nothing go: the next is a second later.
        uint64_t wait = until > now ? until - now : kLookEveryUs;
        {
            StateLock lock;
            if (!last_attempt_waits_inlock(wait < kLookEveryUs ? wait : kLookEveryUs)) {
                return;
            }
        }
        look_at_the_last_writes();
    }
    StateLock lock;
    shared.unconfirmed.clear();
    if (shared.stage == Stage::kLastAttempt) {
        shared.stage = Stage::kWritten;
    }
}

// Waits until the last attempt is done, the time is up, or a call to the
// log that is only slow has returned, so that its record is known to be in the log or not:
// written once or listed once, never both.
void wait_for_the_last_attempt_inlock(uint64_t begun) {
    for (;;) {
        uint64_t now = platform_monotonic_us();
        bool writing = shared.stage == Stage::kTakingOver || shared.stage == Stage::kLastAttempt;
        if (writing && now - begun >= kLastWordsUs) {
            shared.stage = Stage::kOutOfTime;
            writing = false;
        }
        bool slowCall = shared.inCall && now - shared.callSinceUs < kUnansweredUs;
        if (!writing && !slowCall) {
            return;
        }
        uint64_t until = writing ? begun + kLastWordsUs : shared.callSinceUs + kUnansweredUs;
        if (writing && slowCall && shared.callSinceUs + kUnansweredUs < until) {
            until = shared.callSinceUs + kUnansweredUs;
        }
        platform_wait_state_inlock(until > now ? until - now : 1);
    }
}

// Why the list comes before every held record could be written: a call to the log that has
// been out for a second or more (a write, or a read-back that writes none of them), the time,
// or a further event.
void tell_why_cut_short(Stage stage, bool inCall, bool inLook, uint64_t callUs) {
    if (inCall) {
        tell(inLook ? Message::kLookNotAnswering : Message::kLogNotAnswering,
             {count_of(static_cast<size_t>(callUs / 1000000u), "second", "seconds")});
    } else if (stage == Stage::kHurried) {
        tell(Message::kAskedAgain);
    } else {
        tell(Message::kOutOfTime, {std::to_string(kLastWordsUs / 1000000u)});
    }
}

// The records the read-back could not tell are in the log, as the log would have them.
void tell_unsure(const SerialLog* log, const std::vector<std::string>& unsure) {
    if (unsure.size() == 1) {
        tell(Message::kOneRecordUnsure, {log->path});
    } else if (unsure.size() > 1) {
        tell(Message::kRecordsUnsureAtEnd, {std::to_string(unsure.size()), log->path});
    }
    for (const std::string& record : unsure) {
        tell_raw(Message::kHeldRecord, {console_form(record)});
    }
}

}  // namespace

void ending_watch(SerialLog* log) {
    log->findings = LogFindings{ending_hold_again, ending_hold_unsure};
    StateLock lock;
    shared.log = log;
}

bool ending_hold(const std::string& record, size_t* heldBefore) {
    StateLock lock;
    if (shared.stage != Stage::kNotBegun) {
        return false;
    }
    *heldBefore = shared.held.size();
    shared.held.push_back(record);
    shared.showing = true;
    return true;
}

void ending_shown() {
    StateLock lock;
    shared.showing = false;
}

bool ending_begin_call(Writer writer, std::string* record, size_t* held) {
    StateLock lock;
    if (!log_free_for_inlock(writer) || shared.held.empty()) {
        return false;
    }
    shared.inCall = true;
    shared.inLook = false;
    shared.callSinceUs = platform_monotonic_us();
    *record = shared.held.front();
    *held = shared.held.size();
    return true;
}

bool ending_begin_look(Writer writer) {
    StateLock lock;
    if (!log_free_for_inlock(writer)) {
        return false;
    }
    shared.inCall = true;
    shared.inLook = true;
    shared.callSinceUs = platform_monotonic_us();
    return true;
}

namespace {

// Records leaving the recent ones, held again or found only elsewhere, are
// no longer among those the last attempt could not watch: each is listed once, in one list.
// The list is of the recent records, so one of each leaves it however many are alike.
void forget_unconfirmed_inlock(const std::vector<std::string>& records) {
    std::vector<std::string>& unconfirmed = shared.unconfirmed;
    for (const std::string& record : records) {
        auto at = std::find(unconfirmed.begin(), unconfirmed.end(), record);
        if (at != unconfirmed.end()) {
            unconfirmed.erase(at);
        }
    }
}

}  // namespace

void ending_hold_again(size_t before, const std::vector<std::string>& records) {
    StateLock lock;
    if (shared.stage == Stage::kListed) {
        return;
    }
    forget_unconfirmed_inlock(records);
    size_t at = before < shared.held.size() ? before : shared.held.size();
    shared.held.insert(shared.held.begin() + static_cast<std::ptrdiff_t>(at), records.begin(),
                       records.end());
}

void ending_hold_unsure(const std::vector<std::string>& records) {
    StateLock lock;
    if (shared.stage != Stage::kListed) {
        forget_unconfirmed_inlock(records);
        shared.unsure.insert(shared.unsure.end(), records.begin(), records.end());
    }
}

bool ending_watch_due(uint64_t lookEveryUs, uint64_t* dueUs, uint64_t* writesSeen) {
    for (;;) {
        // With a look due, asleep outside the state lock: every step of the capture wakes
        // whoever waits in it, and at full speed the watch would wake at each.
        uint64_t now = platform_monotonic_us();
        if (*dueUs > now) {
            platform_sleep_ms(static_cast<uint32_t>((*dueUs - now + 999) / 1000));
        }
        StateLock lock;
        while (shared.stage == Stage::kNotBegun && *dueUs == 0 &&
               shared.writes == *writesSeen) {
            platform_wait_state_inlock(0);
        }
        if (shared.stage != Stage::kNotBegun) {
            return false;
        }
        if (*dueUs != 0) {
            // The look reads back every record written so far: only a later write asks for
            // another once the watch is over.
            *writesSeen = shared.writes;
            return true;
        }
        *writesSeen = shared.writes;
        *dueUs = platform_monotonic_us() + lookEveryUs;
    }
}

size_t ending_end_call(size_t written, size_t toldLater) {
    StateLock lock;
    shared.inCall = false;
    shared.writes += written > 0 ? 1 : 0;
    // Once listed, the list stands as it is.
    if (shared.stage != Stage::kListed) {
        for (size_t i = 0; i < written && !shared.held.empty(); ++i) {
            shared.held.pop_front();
        }
        shared.writtenUntold += written > 0 ? toldLater : 0;
    }
    return shared.held.size();
}

bool ending_capture_goes_on() {
    size_t told = 0;
    SerialLog* log = nullptr;
    bool goesOn = false;
    {
        StateLock lock;
        goesOn = shared.stage == Stage::kNotBegun;
        // Once ending, the last words say them.
        if (goesOn) {
            told = shared.writtenUntold;
            shared.writtenUntold = 0;
            log = shared.log;
        }
    }
    if (log != nullptr) {
        tell_written(log, told);
    }
    return goesOn;
}

void ending_last_words() {
    uint64_t begun = platform_monotonic_us();
    {
        StateLock lock;
        // Hurried already, by an event that came while this thread was starting, or not at all.
        if (shared.stage != Stage::kNotBegun && shared.stage != Stage::kHurried) {
            return;
        }
        // With nothing held, the recent writes are still read back before the program ends.
        if (shared.log == nullptr) {
            shared.stage = Stage::kListed;
            return;
        }
        if (shared.stage == Stage::kNotBegun) {
            shared.stage = Stage::kTakingOver;
        }
    }
    // Without a thread of its own there is no last attempt: only the list.
    bool attempting = platform_start_thread(last_attempt);

    SerialLog* log = nullptr;
    bool cutShortSaid = false;
    Stage stage = Stage::kNotBegun;
    bool inCall = false;
    bool inLook = false;
    uint64_t callUs = 0;
    std::deque<std::string> records;
    std::vector<std::string> unsure;
    std::vector<std::string> unconfirmed;
    size_t written = 0;
    {
        StateLock lock;
        if (attempting) {
            wait_for_the_last_attempt_inlock(begun);
        }
        log = shared.log;
        cutShortSaid = attempting && cut_short_inlock();  // else nothing to say why
        stage = shared.stage;
        inCall = shared.inCall;
        inLook = shared.inLook;
        callUs = platform_monotonic_us() - shared.callSinceUs;
        records = shared.held;
        unsure = shared.unsure;
        unconfirmed = shared.unconfirmed;
        written = shared.writtenUntold;
        shared.stage = Stage::kListed;
    }

    if (!records.empty() && cutShortSaid) {
        tell_why_cut_short(stage, inCall, inLook, callUs);
    }
    tell_written(log, written);
    if (!unconfirmed.empty()) {
        tell(Message::kUnconfirmed, {log->path});
        for (const std::string& record : unconfirmed) {
            tell_raw(Message::kHeldRecord, {console_form(record)});
        }
    }
    tell_unsure(log, unsure);
    if (records.empty()) {
        return;
    }
    if (records.size() == 1) {
        tell(Message::kOneRecordNotInLog, {log->path});
    } else {
        tell(Message::kRecordsNotInLog, {std::to_string(records.size()), log->path});
    }
    for (const std::string& record : records) {
        tell_raw(Message::kHeldRecord, {console_form(record)});
    }
}

void ending_hurry() {
    StateLock lock;
    // Not begun yet: the last words' thread is still starting, and finds itself hurried.
    if (shared.stage == Stage::kNotBegun || shared.stage == Stage::kTakingOver ||
        shared.stage == Stage::kLastAttempt) {
        shared.stage = Stage::kHurried;
    }
}
