#include "capture.h"

#include <cstdio>
#include <cstring>

#include "captured_serials.h"
#include "console_form.h"
#include "ending.h"
#include "held_records.h"
#include "log_watch.h"
#include "platform.h"
#include "report.h"
#include "serial_log.h"

namespace {

const CK_ULONG kTokenArrived = 1;
const size_t kSerialBufferSize = 20;

// A wait is failing when it returns anything but CKR_OK, however long it took. Ten in a row
// are a module that keeps failing, not a passing hitch: reported once, then paced.
const unsigned kFailuresInARow = 10;
const uint32_t kLongestPauseMs = 100;
// The one case where time counts: CKR_OK with no event at all, back in under a millisecond,
// has not blocked; ten in a row are a module that answers without waiting.
const uint64_t kQuickWaitUs = 1000;
const CK_ULONG kNoEvent = 0;

// Paces a module whose wait keeps failing, so that it is heard once per run and costs no
// core. A run of failures ends with the first CKR_OK return, token or not.
struct WaitPace {
    unsigned failures;  // in a row
    unsigned empties;   // quick CKR_OK returns with no event, in a row
    uint32_t pauseMs;   // before the next wait; 0 is full speed
};

void slow_down(WaitPace* pace) {
    if (pace->pauseMs == 0) {
        pace->pauseMs = 1;
    } else {
        pace->pauseMs = pace->pauseMs * 2 < kLongestPauseMs ? pace->pauseMs * 2 : kLongestPauseMs;
    }
}

void pace_after_wait(WaitPace* pace, CK_RV rv, CK_ULONG event, bool quick) {
    if (rv != CKR_OK) {
        pace->empties = 0;
        if (++pace->failures == kFailuresInARow) {
            report_about(L"WaitSlotEvent failed", static_cast<uint32_t>(rv), "WaitSlotEvent",
                         ckr_name(rv));
        }
        if (pace->failures >= kFailuresInARow) {
            slow_down(pace);
        }
        return;
    }
    pace->failures = 0;
    // Once said, only a token ends a run of empty waits: one that happens to take a
    // millisecond on a loaded machine is no module that has begun to wait, and the run would
    // be said again.
    bool told = pace->empties >= kFailuresInARow;
    if (event != kNoEvent || (!quick && !told)) {
        pace->empties = 0;
        pace->pauseMs = 0;
        return;
    }
    if (++pace->empties == kFailuresInARow) {
        report_about(L"WaitSlotEvent failed", static_cast<uint32_t>(rv), "WaitSlotEvent",
                     message(Message::kQuickEmptyWaits, {std::to_string(kFailuresInARow)}));
    }
    if (pace->empties >= kFailuresInARow) {
        slow_down(pace);
    } else {
        pace->pauseMs = 0;  // a run of failures ends here, as at any CKR_OK
    }
}

// The event came, but the token could not be read: standard output stays as it is, and
// standard error says which slot and why.
void tell_unreadable(CK_SLOT_ID slot, CK_RV rv) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv));
    std::string name = ckr_name(rv);
    tell(Message::kUnreadableToken,
         {std::to_string(slot), code + (name.empty() ? std::string() : " (" + name + ")")});
}

// Console first, then the log: the console may show one token the log lacks when the
// process is ended in between, never the reverse. A console that cannot be written (its
// reader has gone) is passed over: the record still goes to the log. Control bytes are shown
// as \xHH, so that every token is one line whatever its serial holds.
void echo(const char* serial) {
    std::fputs("SN:", stdout);
    std::fputs(console_form(serial).c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
}

// The ending has begun and has the log: it ends the process.
[[noreturn]] void wait_for_the_end() {
    for (;;) {
        platform_sleep_ms(1000);
    }
}

}  // namespace

void run_capture(const char* logPath, CK_FUNCTION_LIST* cryptokiFunc,
                 AUX_FUNCTION_LIST* auxFunc) {
    SerialLog log;
    open_serial_log(&log, logPath, system_log_files());
    // From here on the ending speaks of this log, and the watch follows it.
    ending_watch(&log);
    start_log_watch(&log);

    AUX_WaitSlotEvent waitSlotEvent = auxFunc->WaitSlotEvent;
    CK_ULONG extra = 0;
    WaitPace pace{0, 0, 0};
    unsigned long tokens = 0;
    CapturedSerials seen;
    bool titled = platform_console_has_title();
    platform_show_progress(logPath, tokens, titled);
    for (;;) {
        if (pace.pauseMs > 0) {
            platform_sleep_ms(pace.pauseMs);
        }
        CK_SLOT_ID slot = ~static_cast<CK_SLOT_ID>(0);
        // Fresh for every wait, so that a failed wait cannot replay the previous token.
        CK_ULONG event = 0;
        uint64_t started = platform_monotonic_us();
        CK_RV rv = waitSlotEvent(0, &slot, &event, &extra, nullptr);
        bool quick = platform_monotonic_us() - started < kQuickWaitUs;

        if (event == kTokenArrived) {
            CK_TOKEN_INFO info;
            std::memset(&info, 0, sizeof info);
            CK_RV read = cryptokiFunc->C_GetTokenInfo(slot, &info);
            if (read == CKR_OK) {
                char serial[kSerialBufferSize] = {};
                std::memcpy(serial, info.serialNumber, sizeof info.serialNumber);
                if (!capture_serial(&log, serial, echo)) {
                    wait_for_the_end();
                }
                note_capture(&seen, serial);
                platform_show_progress(logPath, ++tokens, titled);
            } else {
                tell_unreadable(slot, read);
            }
        }
        pace_after_wait(&pace, rv, event, quick);
    }
}
