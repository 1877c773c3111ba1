// The way a held record takes to the log: held in the ending's list before its token is
// shown (ending.h), then written by whoever has the log (serial_log.h), and taken off the
// list once it is in the log. The capture's and the watch's side of the ending's stage.
#ifndef SERIAL_CAPTURE_HELD_RECORDS_H
#define SERIAL_CAPTURE_HELD_RECORDS_H

#include <cstddef>

#include "ending.h"

struct SerialLog;

// Unless the ending has begun, shows the token by `show` and appends its record after any
// held ones, reporting what keeps them from the log; false, with nothing shown, once it has.
// The state lock is taken for each record, never across the held ones, so that the ending
// can take over between any two.
bool capture_serial(SerialLog* log, const char* serial, void (*show)(const char* serial));

// For the log's writer, outside the state lock: the held records into the log, oldest
// first, until none is held or a write fails, which is reported; the first `toldLater` were
// held before their token was shown, and are said to be written later.
void write_held_records(SerialLog* log, Writer writer, size_t toldLater);

#endif
