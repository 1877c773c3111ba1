// The byte that instances sharing a log take turns on while each writes a record: far past
// any data, so that readers and other programs' writers are never held up. The program on
// both platforms, and whatever stands in for another instance, lock this one byte.
#ifndef RECORD_TURN_H
#define RECORD_TURN_H

#include <cstdint>

constexpr uint64_t kRecordTurnOffset = 0x7FFFFFFFFFFFFFFEull;

#endif
