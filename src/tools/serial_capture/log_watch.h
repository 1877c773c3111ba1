// The watch: between records, and while the bench is idle, this program's recent records are
// read back until no client with an out-of-date view of the log could still write over them,
// and one found gone is written again at once, not only at the next token. A thread of its
// own, which takes turns with the capture for the log (ending.h) and, with nothing recent,
// waits for the next record without a look.
#ifndef SERIAL_CAPTURE_LOG_WATCH_H
#define SERIAL_CAPTURE_LOG_WATCH_H

struct SerialLog;

// Once, when the log is first tried: the watch follows `log` until the ending begins.
void start_log_watch(SerialLog* log);

#endif
