// The serials captured in this run, so that a token presented twice is noticed. Only this
// run's: no file is read, and every presentation is still recorded.
#ifndef SERIAL_CAPTURE_CAPTURED_SERIALS_H
#define SERIAL_CAPTURE_CAPTURED_SERIALS_H

#include <cstdint>
#include <string>
#include <vector>

// A serial is kept as a 64-bit hash of its text with its count, in an open-addressed table of
// 12 bytes a slot, at most four fifths full: 15 to 30 bytes a token as it fills and doubles
// (25 MB for a million tokens), not the hundred and more of a map of strings. Two serials
// whose hashes agree would count as one: among a million tokens, a chance of about one in
// forty million.
struct CapturedSerials {
    std::vector<uint64_t> hashes;  // 0: a free slot
    std::vector<uint32_t> counts;
    size_t used = 0;
};

// Counts one more presentation of `serial` and returns how many there have been, this one
// included.
unsigned long count_capture(CapturedSerials* captured, const std::string& serial);
// "2nd", "3rd", "11th", "22nd".
std::string ordinal(unsigned long n);
// Counts the serial, and says on standard error when it was captured before in this run.
void note_capture(CapturedSerials* captured, const char* serial);

#endif
