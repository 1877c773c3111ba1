// The program's ending, from its first ending event (Ctrl+C, a signal, the console closed) to
// the list of records not known to be in the log. It holds what the capture and the ending
// share: the records held, who has the log, and how far the ending has come, under the
// program's state lock, which no caller takes by hand: every function here takes it for a
// few steps and none holds it across a call to the log or the console.
#ifndef SERIAL_CAPTURE_ENDING_H
#define SERIAL_CAPTURE_ENDING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SerialLog;

// Who writes the log: the capture until the ending begins, then the last attempt. Until then
// the watch (log_watch.h) takes turns with the capture, between its records.
enum class Writer { kCapture, kWatch, kLastAttempt };

// From here on the ending speaks of `log`, which is open or is tried again at each record,
// and the records its read-backs find gone or unsure join the ending's lists at once.
void ending_watch(SerialLog* log);

// For the capture, before a token is shown: its record is held, so that a token on the
// console is in the log or in the ending's list. False, with nothing held, once the ending
// has begun; `heldBefore` is how many were held before it.
bool ending_hold(const std::string& record, size_t* heldBefore);
// The token has been shown.
void ending_shown();
// While `writer` has the log and a record is held: the oldest held record, for one call to
// the log, and how many are held; false, with nothing begun, otherwise. Waits while another
// writer is inside a call (the watch while the capture shows a token, too).
bool ending_begin_call(Writer writer, std::string* record, size_t* held);
// While `writer` has the log: a call that writes nothing (a read-back), waiting as above.
bool ending_begin_look(Writer writer);
// For the watch, outside any call: waits until `*dueUs` (0: until the log's writer has
// written), and true once a look is due, the first a second after a write
// (`*writesSeen` counts them); false once the ending has begun.
bool ending_watch_due(uint64_t lookEveryUs, uint64_t* dueUs, uint64_t* writesSeen);
// Inside a call: records of the log's found gone from it, to be written again in this call,
// after the `before` found so earlier in it and ahead of the record being written.
void ending_hold_again(size_t before, const std::vector<std::string>& records);
// Inside a call: records the read-back could not tell are in the log (each found only
// elsewhere, alone), named on standard error already: the last words list them again.
void ending_hold_unsure(const std::vector<std::string>& records);
// The call has returned, the first `written` held records in the log (0: none), of which
// `toldLater` were held before their token and are said so later; how many are held now.
size_t ending_end_call(size_t written, size_t toldLater);
// For the capture, after its calls: true while the ending has not begun, and then the held
// records written since the last time are said; once it has, the last words say them.
bool ending_capture_goes_on();

// For platform_on_ending, at the first ending event: no token is shown from here on; at the
// next record boundary a thread of its own makes one last attempt to write what is held, as
// the capture writes it, reporting no failure of its own (the list says what it left).
// After at most three seconds, or at once when hurried, whatever is still not known to be in
// the log is written on standard error, under a line that says so, and it returns; nothing
// is written to the log after that.
void ending_last_words();
// For platform_on_ending, at every further ending event: the last words list what is held
// now, without waiting for the last attempt.
void ending_hurry();

#endif
