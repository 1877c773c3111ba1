// The log path's services with a current directory the test chooses, which a real call
// cannot give at will (one too long to fit, one that cannot be read).
#ifndef SERIAL_CAPTURE_TESTS_FAKE_PATH_FACTS_H
#define SERIAL_CAPTURE_TESTS_FAKE_PATH_FACTS_H

#include <string>

#include "log_path.h"

// What the fake reports as the current directory; empty: it cannot be read, with `error` as
// the code.
void set_fake_current_directory(const std::string& directory, uint32_t error);

// This platform's own path services, with the fake current directory, which answers a
// directory that does not fit as this platform's call does.
PathFacts platform_facts_with_fake_current_directory();

// The Windows build's own path rules with the fake current directory and a stand-in for
// its UTF-16 count, for the fuzzer and the tests on a machine that is not Windows.
extern const PathFacts kFakeWindows;

#endif
