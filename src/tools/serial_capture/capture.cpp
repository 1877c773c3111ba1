#include "capture.h"

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "report.h"

namespace {

const CK_ULONG kTokenArrived = 1;
const size_t kSerialBufferSize = 20;

void append_record(FILE* log, const char* serial) {
    // The record reaches the system in one write at the flush, so that a kill between two
    // tokens, or a second writer on the same log, never finds half a record.
    platform_begin_record(log);
    int printed = std::fprintf(log, "SN,%s%s", serial, platform_log_line_end());
    int flushed = std::fflush(log);
    // Some runtimes write at once inside fprintf and flag a failure only on the stream.
    bool failed = printed < 0 || flushed != 0 || std::ferror(log) != 0;
    uint32_t code = platform_last_os_error();
    platform_end_record(log);
    if (failed) {
        report(printed < 0 ? L"fprintf failed" : L"fflush failed", code);
        std::clearerr(log);
    }
}

}  // namespace

void run_capture(const char* logPath, CK_FUNCTION_LIST* cryptokiFunc,
                 AUX_FUNCTION_LIST* auxFunc) {
    uint32_t openError = 0;
    FILE* log = platform_open_log(logPath, &openError);
    if (log == nullptr) {
        report(L"fopen failed", openError);
    }

    AUX_WaitSlotEvent waitSlotEvent = auxFunc->WaitSlotEvent;
    CK_ULONG extra = 0;
    for (;;) {
        CK_SLOT_ID slot = ~static_cast<CK_SLOT_ID>(0);
        // Fresh for every wait, so that a failed wait cannot replay the previous token.
        CK_ULONG event = 0;
        waitSlotEvent(0, &slot, &event, &extra, nullptr);
        if (event != kTokenArrived) {
            continue;
        }

        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        if (cryptokiFunc->C_GetTokenInfo(slot, &info) != CKR_OK) {
            continue;
        }
        char serial[kSerialBufferSize] = {};
        std::memcpy(serial, info.serialNumber, sizeof info.serialNumber);

        // Console first, then the log: the console may show one token the log lacks when
        // the process is ended in between, never the reverse.
        std::fputs("SN:", stdout);
        std::fputs(serial, stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        if (log != nullptr) {
            append_record(log, serial);
        }
    }
}
