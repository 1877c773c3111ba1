#include "capture.h"

#include <cstdio>
#include <cstring>

#include "captured_serials.h"
#include "platform.h"
#include "report.h"
#include "serial_log.h"

namespace {

const CK_ULONG kTokenArrived = 1;
const size_t kSerialBufferSize = 20;

// A wait back in under a millisecond has not blocked: a failing module answers in
// microseconds, a working one when a token is presented. Ten of them in a row without a
// token is a module that keeps failing, not one reporting a few events of its own.
const uint64_t kQuickWaitUs = 1000;
const unsigned kQuickWaitsInARow = 10;
const uint32_t kLongestPauseMs = 100;

// Paces a module whose wait keeps failing, so that it is heard once and costs no core.
struct WaitPace {
    unsigned quickWaits;  // in a row, without a token
    uint32_t pauseMs;     // before the next wait; 0 is full speed
};

void pace_after_wait(WaitPace* pace, bool captured, bool quick, CK_RV rv) {
    if (captured || !quick) {
        *pace = WaitPace{0, 0};
        return;
    }
    ++pace->quickWaits;
    if (pace->quickWaits == kQuickWaitsInARow) {
        report_about(L"WaitSlotEvent failed", static_cast<uint32_t>(rv), "WaitSlotEvent",
                     ckr_name(rv));
        pace->pauseMs = 1;
    } else if (pace->pauseMs > 0) {
        pace->pauseMs = pace->pauseMs * 2 < kLongestPauseMs ? pace->pauseMs * 2 : kLongestPauseMs;
    }
}

// Console first, then the log: the console may show one token the log lacks when the
// process is ended in between, never the reverse. A console that cannot be written (its
// reader has gone) is passed over: the record still goes to the log.
void echo(const char* serial) {
    std::fputs("SN:", stdout);
    std::fputs(serial, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
}

}  // namespace

void run_capture(const char* logPath, CK_FUNCTION_LIST* cryptokiFunc,
                 AUX_FUNCTION_LIST* auxFunc) {
    platform_prepare_console();
    SerialLog log;
    open_serial_log(&log, logPath);

    AUX_WaitSlotEvent waitSlotEvent = auxFunc->WaitSlotEvent;
    CK_ULONG extra = 0;
    WaitPace pace{0, 0};
    unsigned long tokens = 0;
    CapturedSerials seen;
    platform_show_progress(logPath, tokens);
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

        bool captured = false;
        if (event == kTokenArrived) {
            CK_TOKEN_INFO info;
            std::memset(&info, 0, sizeof info);
            if (cryptokiFunc->C_GetTokenInfo(slot, &info) == CKR_OK) {
                char serial[kSerialBufferSize] = {};
                std::memcpy(serial, info.serialNumber, sizeof info.serialNumber);
                echo(serial);
                append_serial_record(&log, serial);
                note_capture(&seen, serial);
                platform_show_progress(logPath, ++tokens);
                captured = true;
            }
        }
        pace_after_wait(&pace, captured, quick, rv);
    }
}
