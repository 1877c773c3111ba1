// The serial log's life: opened from its path, records held in memory while it cannot take
// them, opened afresh when it fails or its path names another file, every record whole, on a
// line of its own and on the disk before the next wait, and what is still held said on
// standard error when the program is ended.
#ifndef SERIAL_CAPTURE_SERIAL_LOG_H
#define SERIAL_CAPTURE_SERIAL_LOG_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

// Where the log's folder was at its first open: the file system it was on, and the one its
// mount point is on. Once the folder is on that outer one, the disk or share has gone.
struct LogHome {
    bool known;
    uint64_t on;
    uint64_t around;
    bool toldElsewhere;  // the folder is now on yet another file system, and that was said
};

// The records of the last write, and where it began, to be read back before the next one:
// a file server whose locks bind only inside one client lets another bench append over them.
struct LastWrite {
    std::vector<std::string> records;  // each without its line end, one after another
    int64_t at;
};

struct SerialLog {
    const char* path;
    LogHome home;
    bool remote;                    // the open log's client may cache what its server lost
    LastWrite last;
    std::deque<std::string> again;  // records found written over, not yet written again
    size_t writtenOver;             // how many were found so in this run
    FILE* stream;                   // null until the log opens, and again once a write fails
    bool fresh;                     // opened since the last record was written
    bool toldOpenLine;              // an unterminated last line has been mentioned
    // Records not known to be in the log, oldest first, the one being written included;
    // guarded by the log's state lock. The rest belongs to whoever writes the log.
    std::deque<std::string> held;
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
// The log's lock is taken for each record, never across the held ones, so that the ending
// can take over between any two.
bool capture_serial(SerialLog* log, const char* serial, void (*show)(const char* serial));
// For platform_on_ending, at the first ending event: no token is shown from here on; at the
// next record boundary a thread of its own makes one last, quiet attempt to write what is
// held. After at most three seconds, or at once when hurried, whatever is still not known to
// be in the log is written on standard error, under a line that says so, and it returns;
// nothing is written to the log after that.
void serial_log_last_words();
// For platform_on_ending, at every further ending event, once the last words have been
// started: they list what is held now, without waiting for the last attempt.
void serial_log_hurry();

#endif
