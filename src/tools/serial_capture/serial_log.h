// The serial log's life: opened from its path, records held in memory while it cannot take
// them, opened afresh when it fails or is deleted, every record on a line of its own and on
// the disk before the next wait.
#ifndef SERIAL_CAPTURE_SERIAL_LOG_H
#define SERIAL_CAPTURE_SERIAL_LOG_H

#include <cstdio>
#include <deque>
#include <string>

struct SerialLog {
    const char* path;
    FILE* stream;                   // null until the log opens, and again once a write fails
    bool lineOpen;                  // the file does not end in a line feed
    std::deque<std::string> held;   // serials not yet in the log, oldest first
};

// Opens the log at start; a failure is reported and the log is tried again at each record.
void open_serial_log(SerialLog* log, const char* path);
// Appends the record for `serial` after any held ones; reports what keeps it from the log.
void append_serial_record(SerialLog* log, const char* serial);

#endif
