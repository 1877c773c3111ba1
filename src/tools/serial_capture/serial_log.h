// The serial log's life: opened from its path, records held in memory while it cannot take
// them, opened afresh when it fails or its path names another file, every record whole, on a
// line of its own and on the disk before the next wait, and this program's recent records
// read back at each record, so that one another writer wrote over, or whose end the file
// server lost, is written again. The held records and the ending are the other side
// (held_records.h, ending.h), which calls here; the log reaches them only through the hook
// they give it (LogFindings).
#ifndef SERIAL_CAPTURE_SERIAL_LOG_H
#define SERIAL_CAPTURE_SERIAL_LOG_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "log_files.h"
#include "log_judgement.h"

// Where the log's folder was at its first open: the file system it was on, and the one its
// mount point is on. Once the folder is on that outer one, the disk or share has gone.
struct LogHome {
    bool known;
    uint64_t on;
    uint64_t around;
    bool toldElsewhere;  // the folder is now on yet another file system, and that was said
};

// This program's recent records, oldest first, and the bytes just before the oldest as they
// were then: an edit saved in place or a copy-and-empty rotation changes or moves those too,
// where a stale client's append starts at some offset and changes nothing before it.
struct RecentRecords {
    std::string before;
    std::deque<OwnRecord> records;
    // The records before those, let go by the read-back's size, oldest first, and the bytes
    // before the oldest of them: read back only when the oldest recent one is found gone with
    // nothing before it standing, as an editor's copy loaded before them all leaves the log.
    std::string earlierBefore;
    std::deque<OwnRecord> earlier;
    size_t letGo;  // records let go before all of those, unread since
};

// Where the read-back's findings go at once, inside the call that found them, so that a
// call that then hangs on a dead share keeps none of them off the ending's list: set by the
// ending (ending_watch); null, nowhere.
struct LogFindings {
    // Records found gone, to be written again in this call, after the `before` found so
    // earlier in it and ahead of the record being written.
    void (*holdAgain)(size_t before, const std::vector<std::string>& records);
    // Records it could not tell are in the log, named on standard error already.
    void (*holdUnsure)(const std::vector<std::string>& records);
};

// Touched only by the log's writer of the moment, which the ending's state hands over (the
// capture, the watch between its records, then the ending's last attempt: ending.h), one at a
// time and never under the state lock; nothing in it is guarded by a lock of its own.
struct SerialLog {
    const char* path;
    const LogFiles* files;          // every call to the file and its folder, set at open
    LogHome home;
    bool remote;                    // the open log's client may cache what its server lost
    RecentRecords recent;
    size_t writtenOver;             // how many records were found written over in this run
    void* stream;                   // null until the log opens, and again once a write fails
    bool fresh;                     // opened since the last record was written
    bool toldOpenLine;              // an unterminated last line has been mentioned
    bool replaced;                  // `recent` was written to the file that the one open
                                    // replaced at the path: the next read-back looks for
                                    // them in this one
    bool leftNamed;                 // with `replaced`: that file still had a name when it
                                    // was let go (renamed by a rotation, not replaced)
    LogFindings findings;
};

// What a call to the log failed at, for the caller to word: the call as reports name it
// (empty when nothing failed), its code and the system's words for it.
struct LogFailure {
    std::wstring call;
    uint32_t code;
    std::string words;
};

// What writing a held record came to: how many held records it wrote, oldest first (0: none),
// and what failed. A failed sync still wrote them: its bytes are never written again.
struct RecordWrite {
    size_t written;
    LogFailure failure;
};

// The record for a serial, without its line end: "SN," and the serial as a CSV field, quoted
// (quotes doubled) exactly when it holds a comma, a quote, CR or LF.
std::string serial_record(const std::string& serial);

// Opens the log at start; a failure is reported and the log is tried again at each record.
// Its findings go nowhere until the ending takes them (ending_watch). Every call to the file
// goes through `files`: the system's (system_log_files), or a test's.
void open_serial_log(SerialLog* log, const char* path, const LogFiles* files);

// For the log's writer (the capture, the watch, the ending's last attempt), outside the
// state lock: the oldest held record into the log, opened first where it must be, with any
// record the read-back finds gone from it written again ahead of it, in the instances' turn.
// What it notices on the way (a log replaced, changed in place, written over, without a line
// end) is said once the turn is let go; what failed is returned, unsaid.
RecordWrite write_held_record(SerialLog* log, const std::string& record);
// The read-back alone, in the instances' turn: records found gone from the log join the held
// ones, first; how many they are. A log that has left its path is let go for the file at the
// path first, as the next record's write does, and the records are looked for there.
size_t look_back(SerialLog* log);
// For the log's writer: until when its recent records are to be read back by the watch (a
// client with an out-of-date view could still write over the youngest); 0 when every one is
// settled.
uint64_t watched_until_us(const SerialLog* log);
// For the log's writer: its recent records not yet settled, oldest first, without their
// line ends.
std::vector<std::string> recent_records(const SerialLog* log);

#endif
