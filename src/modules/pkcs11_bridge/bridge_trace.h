// The bridge's trace for the field: its decisions (each word of the module's wait, each look
// and what it found, each start and restart, each arrival handed out), one line each with
// the seconds since the bridge was loaded. Off unless QMSN.conf names a file (`trace`).
#ifndef PKCS11_BRIDGE_TRACE_H
#define PKCS11_BRIDGE_TRACE_H

#include <string>

// Opens the trace at `path`, appending; false, with the system's words, when it cannot. Called
// once, at load, before any thread of the bridge's is started.
bool trace_start(const std::string& path, std::string* words);
// A line in the trace, printf-style, from any thread; nothing when the trace is off. Each
// line is one write to the file and takes no lock: never call it holding a lock another
// thread waits for (a slow disk would hold that thread too).
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool tracing();
// Bytes as the trace shows them: as they are when all are printable ASCII, quoted, else hex.
std::string trace_text(const std::string& bytes);

#endif
