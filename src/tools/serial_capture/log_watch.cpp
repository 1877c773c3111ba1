#include "log_watch.h"

#include "ending.h"
#include "held_records.h"
#include "platform.h"
#include "serial_log.h"

namespace {

// How often a recent record is read back while no record comes: a write over that lands
// late is found within this.
const uint64_t kLookEveryUs = 1000000;

SerialLog* watched = nullptr;  // set before the thread starts, never again

// A look a second after each write, and every second from then on, until the youngest
// record is past being written over: the last look is at that moment. With nothing recent
// it waits for the next write.
void watch() {
    uint64_t due = 0;
    uint64_t writesSeen = 0;
    while (ending_watch_due(kLookEveryUs, &due, &writesSeen)) {
        if (!ending_begin_look(Writer::kWatch)) {
            return;
        }
        size_t gone = look_back(watched);
        uint64_t until = watched_until_us(watched);
        ending_end_call(0, 0);
        if (gone > 0) {
            write_held_records(watched, Writer::kWatch, 0);
        }
        // A look that could not read the log lets nothing go: the next is a second later.
        uint64_t now = platform_monotonic_us();
        uint64_t next = now + kLookEveryUs;
        due = until == 0 ? 0 : (until > now && until < next ? until : next);
    }
}

}  // namespace

void start_log_watch(SerialLog* log) {
    watched = log;
    // Without a thread of its own, the records are read back at each record only.
    platform_start_thread(watch);
}
