#include "serial_log.h"

#include "platform.h"
#include "report.h"

namespace {

const int kLineFeed = '\n';

// Opens the log from its path; on success notes whether its last line is unterminated.
bool open_stream(SerialLog* log) {
    PlatformFailure failure{0, std::string()};
    log->stream = platform_open_log(log->path, &failure);
    if (log->stream == nullptr) {
        report_about(L"fopen failed", failure.code, log->path, failure.words);
        return false;
    }
    int last = platform_log_last_byte(log->stream);
    bool lineOpen = last >= 0 && last != kLineFeed;
    if (lineOpen && !log->lineOpen) {
        tell(std::string("serial_capture: ") + log->path +
             " does not end with a line end; the next record starts on a new line");
    }
    log->lineOpen = lineOpen;
    return true;
}

void close_stream(SerialLog* log) {
    platform_close_log(log->stream);
    log->stream = nullptr;
}

// A log that was never opened, whose stream failed, or that was deleted under the tool is
// opened afresh from the path, so that a share or a stick that comes back is used again
// and records never go into an unlinked file.
bool ready(SerialLog* log) {
    if (log->stream != nullptr && platform_log_replaced(log->stream, log->path)) {
        tell(std::string("serial_capture: ") + log->path + " was deleted; opening it again");
        close_stream(log);
    }
    return log->stream != nullptr || open_stream(log);
}

// One record, in one write; a record after an unterminated line starts with a line end of
// its own, in that same write, so that no record is ever glued to another line.
bool write_record(SerialLog* log, const std::string& serial) {
    const char* lineEnd = platform_log_line_end();
    std::string text = (log->lineOpen ? lineEnd : "") + ("SN," + serial) + lineEnd;

    FILE* stream = log->stream;
    platform_begin_record(stream);
    int printed = std::fprintf(stream, "%s", text.c_str());
    bool printFailed = printed < 0 || std::ferror(stream) != 0;
    uint32_t code = platform_last_os_error();
    bool flushFailed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
    if (!printFailed && flushFailed) {
        code = platform_last_os_error();
    }
    platform_end_record(stream);

    if (printFailed || flushFailed) {
        // Part of it may have reached the file: the next record starts on a line of its own,
        // unless the stream opened afresh finds the file ending in a line feed after all.
        close_stream(log);
        log->lineOpen = true;
        report_about(printFailed ? L"fprintf failed" : L"fflush failed", code, log->path,
                     platform_error_words(code));
        return false;
    }
    log->lineOpen = false;
    // The bytes are in the file now: a failed sync is reported, never written again.
    if (!platform_sync_log(stream, &code)) {
        std::wstring call = std::wstring(platform_sync_call()) + L" failed";
        report_about(call.c_str(), code, log->path, platform_error_words(code));
    }
    return true;
}

}  // namespace

void open_serial_log(SerialLog* log, const char* path) {
    log->path = path;
    log->stream = nullptr;
    log->lineOpen = false;
    log->held.clear();
    open_stream(log);
}

void append_serial_record(SerialLog* log, const char* serial) {
    log->held.emplace_back(serial);
    size_t heldBefore = log->held.size() - 1;
    if (!ready(log)) {
        return;
    }
    size_t written = 0;
    while (!log->held.empty() && write_record(log, log->held.front())) {
        log->held.pop_front();
        ++written;
    }
    size_t heldWritten = written < heldBefore ? written : heldBefore;
    if (heldWritten > 0) {
        tell("serial_capture: " + std::to_string(heldWritten) + " held record" +
             (heldWritten == 1 ? "" : "s") + " written to " + log->path);
    }
}
