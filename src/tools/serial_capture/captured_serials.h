// The serials captured in this run, so that a token presented twice is noticed. Only this
// run's: no file is read, and every presentation is still recorded.
#ifndef SERIAL_CAPTURE_CAPTURED_SERIALS_H
#define SERIAL_CAPTURE_CAPTURED_SERIALS_H

#include <string>
#include <unordered_map>

struct CapturedSerials {
    std::unordered_map<std::string, unsigned long> times;  // by serial text
};

// Counts one more presentation of `serial` and returns how many there have been, this one
// included.
unsigned long count_capture(CapturedSerials* captured, const std::string& serial);
// "2nd", "3rd", "11th", "22nd".
std::string ordinal(unsigned long n);
// Counts the serial, and says on standard error when it was captured before in this run.
void note_capture(CapturedSerials* captured, const char* serial);

#endif
