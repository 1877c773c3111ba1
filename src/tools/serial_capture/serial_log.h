// The serial log's life: opened from its path, records held in memory while it cannot take
// them, opened afresh when it fails or its path names another file, every record whole, on a
// line of its own and on the disk before the next wait, and this program's recent records
// read back at each record, so that one another writer wrote over, or whose end the file
// server lost, is written again. What is still held at the end is the ending's (ending.h).
#ifndef SERIAL_CAPTURE_SERIAL_LOG_H
#define SERIAL_CAPTURE_SERIAL_LOG_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "log_judgement.h"
#include "ending.h"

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
    size_t letGo;  // records let go before the oldest by the read-back's size, unread since
};

struct SerialLog {
    const char* path;
    LogHome home;
    bool remote;                    // the open log's client may cache what its server lost
    RecentRecords recent;
    size_t writtenOver;             // how many records were found written over in this run
    FILE* stream;                   // null until the log opens, and again once a write fails
    bool fresh;                     // opened since the last record was written
    bool toldOpenLine;              // an unterminated last line has been mentioned
    bool replaced;                  // `recent` was written to the file that the one open
                                    // replaced at the path: the next read-back looks for
                                    // them in this one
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

// Text as the console shows it, one line whatever its bytes: each control byte (below 0x20,
// and 0x7F) as \xHH; every other byte as it is.
std::string console_form(const std::string& text);

// Opens the log at start; a failure is reported and the log is tried again at each record.
// From here on the log is the one the ending speaks of.
void open_serial_log(SerialLog* log, const char* path);
// Unless the ending has begun, shows the token by `show` and appends its record after any
// held ones, reporting what keeps them from the log; false, with nothing shown, once it has.
// The ending's lock is taken for each record, never across the held ones, so that the ending
// can take over between any two.
bool capture_serial(SerialLog* log, const char* serial, void (*show)(const char* serial));

// For the log's writer (the capture, the ending's last attempt), outside the ending's lock:
// the oldest held record into the log, opened first where it must be, with any record the
// read-back finds gone from it written again ahead of it. What it notices on the way (a log
// replaced, changed in place, written over, without a line end) is said; what failed is
// returned, unsaid.
RecordWrite write_held_record(SerialLog* log, const std::string& record);
// The read-back alone, in the instances' turn: records found gone from the log join the held
// ones, first; how many they are.
size_t look_back(SerialLog* log);
// For the log's writer: until when its recent records are to be read back by the watch (a
// client with an out-of-date view could still write over the youngest); 0 when every one is
// settled.
uint64_t watched_until_us(const SerialLog* log);
// For the log's writer: its recent records not yet settled, oldest first, without their
// line ends.
std::vector<std::string> recent_records(const SerialLog* log);
// For the log's writer, outside the ending's lock: the held records into the log, oldest
// first, until none is held or a write fails, which is reported; the first `toldLater` were
// held before their token was shown, and are said to be written later.
void write_held_records(SerialLog* log, Writer writer, size_t toldLater);

#endif
