// Windows' and POSIX path rules, with a current directory the test chooses, so that the log
// path can be tried under either platform's facts on any machine.
#ifndef SERIAL_CAPTURE_TESTS_FAKE_PATH_FACTS_H
#define SERIAL_CAPTURE_TESTS_FAKE_PATH_FACTS_H

#include <string>

#include "log_path.h"

// What the fake platforms report as the current directory; empty: it cannot be read, with
// fake_error() as the code.
void set_fake_current_directory(const std::string& directory, uint32_t error);

extern const PathFacts kFakeWindows;
extern const PathFacts kFakePosix;

#endif
