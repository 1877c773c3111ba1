/*
 * Formats trace lines into a bounded stack buffer and appends them to a file opened once at load.
 * The start routine fills the shared state, then writes its header through the same path as later
 * lines, whose stamps count from that moment on a steady clock.
 */
#include "bridge_trace.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "bridge_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set once by trace_start, before the bridge's threads are, and only read after.
struct Trace {
    bool on = false;
    std::intptr_t file = 0;
    Clock::time_point since;
};

Trace traceFile;

}  // namespace

bool trace_start(const std::string& path, std::string* words) {
    if (!bridge_open_append(path, &traceFile.file, words)) {
        return false;
    }
    // Set before the header below, which trace() would otherwise drop.
    traceFile.on = true;
    traceFile.since = Clock::now();
    std::time_t now = std::time(nullptr);
    char when[32] = "?";
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    trace("trace of the QMSN bridge, started %s; times in seconds since then", when);
    return true;
}

bool tracing() { return traceFile.on; }

void trace(const char* format, ...) {
    if (!traceFile.on) {
        return;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - traceFile.since).count();
    char line[1024];
    int stamp = std::snprintf(line, sizeof line, "%10.3f ", seconds);
    size_t at = stamp < 0 ? 0 : static_cast<size_t>(stamp);
    va_list args;
    va_start(args, format);
    // vsnprintf returns the untruncated length, hence the clamp: after an 11-character stamp at
    // most 1011 characters count, and the line feed lands at index 1022.
    int more = std::vsnprintf(line + at, sizeof line - at - 1, format, args);
    va_end(args);
    // A line too long for the buffer is cut, never split over two writes; room is kept for
    // its line feed.
    size_t size = at + (more < 0 ? 0 : std::min(static_cast<size_t>(more), sizeof line - at - 2));
    line[size++] = '\n';
    bridge_append(traceFile.file, line, size);
}

std::string trace_text(const std::string& bytes) {
    bool printable = true;
    for (char c : bytes) {
        // Bytes from 0x80 up fail whether char is signed or not; empty input stays printable and
        // gives two quotes.
        printable = printable && c >= 0x20 && c < 0x7F;
    }
    if (printable) {
        return "\"" + bytes + "\"";
    }
    std::string hex = "hex:";
    char digits[3];
    for (char c : bytes) {
        // Without the cast, a signed 0x80 would format as ffffff80 and be cut to "ff".
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}
