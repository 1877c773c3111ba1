#include "captured_serials.h"

#include <utility>

#include "console_form.h"
#include "report.h"

namespace {

const size_t kFirstSlots = 1024;

// FNV-1a over the text, then SplitMix64's finaliser, so that the low bits that pick a slot
// depend on every byte: serials often differ only in their last digits.
uint64_t hash_of(const std::string& serial) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (char byte : serial) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001B3ull;
    }
    hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ull;
    hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBull;
    hash ^= hash >> 31;
    return hash != 0 ? hash : 1;  // 0 marks a free slot
}

// The slot that holds `hash`, or the free one where it goes: linear probing.
size_t slot_of(const CapturedSerials& captured, uint64_t hash) {
    size_t mask = captured.hashes.size() - 1;
    size_t slot = static_cast<size_t>(hash) & mask;
    while (captured.hashes[slot] != 0 && captured.hashes[slot] != hash) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

void grow(CapturedSerials* captured) {
    CapturedSerials bigger;
    size_t slots = captured->hashes.empty() ? kFirstSlots : captured->hashes.size() * 2;
    bigger.hashes.assign(slots, 0);
    bigger.counts.assign(slots, 0);
    for (size_t i = 0; i < captured->hashes.size(); ++i) {
        if (captured->hashes[i] != 0) {
            size_t slot = slot_of(bigger, captured->hashes[i]);
            bigger.hashes[slot] = captured->hashes[i];
            bigger.counts[slot] = captured->counts[i];
        }
    }
    bigger.used = captured->used;
    *captured = std::move(bigger);
}

}  // namespace

unsigned long count_capture(CapturedSerials* captured, const std::string& serial) {
    // At most four fifths full, so that a probe stays short.
    if ((captured->used + 1) * 5 > captured->hashes.size() * 4) {
        grow(captured);
    }
    uint64_t hash = hash_of(serial);
    size_t slot = slot_of(*captured, hash);
    if (captured->hashes[slot] == 0) {
        captured->hashes[slot] = hash;
        ++captured->used;
    }
    if (captured->counts[slot] != UINT32_MAX) {
        ++captured->counts[slot];
    }
    return captured->counts[slot];
}

std::string ordinal(unsigned long n) {
    const char* suffix = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        switch (n % 10) {
        case 1:
            suffix = "st";
            break;
        case 2:
            suffix = "nd";
            break;
        case 3:
            suffix = "rd";
            break;
        default:
            break;
        }
    }
    return std::to_string(n) + suffix;
}

void note_capture(CapturedSerials* captured, const char* serial) {
    unsigned long times = count_capture(captured, serial);
    if (times > 1) {
        // As the console shows it: a line feed or an escape in a serial stays on this line.
        tell_raw(Message::kCapturedAgain, {console_form(serial), ordinal(times)});
    }
}
