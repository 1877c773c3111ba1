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

// Where the log's folder was at its first open: the file system it was on, and the one its
// mount point is on. Once the folder is on that outer one, the disk or share has gone.
struct LogHome {
    bool known;
    uint64_t on;
    uint64_t around;
    bool toldElsewhere;  // the folder is now on yet another file system, and that was said
};

struct SerialLog {
    const char* path;
    LogHome home;
    FILE* stream;                   // null until the log opens, and again once a write fails
    bool fresh;                     // opened since the last record was written
    bool toldOpenLine;              // an unterminated last line has been mentioned
    std::deque<std::string> held;   // records not yet in the log, oldest first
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
// Appends the record for `serial` after any held ones; reports what keeps it from the log.
void append_serial_record(SerialLog* log, const char* serial);
// For platform_on_ending: one last, quiet attempt to write what is held; whatever is still
// held is then written on standard error, under a line that says so. Keeps the log's lock,
// so that nothing more is written while the program ends. When a record in progress holds
// that lock for more than three seconds (a call to the log that does not return), says so
// and returns without it.
void serial_log_last_words();

#endif
