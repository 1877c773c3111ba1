// What the read-back concludes from what it reads: a function of plain data (what this
// program wrote to the log and where, the bytes before them as they were, the bytes there now
// and around, whether the log is on a file server, whether it has left its path), with no
// call to the system. serial_log.cpp reads the bytes, asks here, and does what is decided.
#ifndef SERIAL_CAPTURE_LOG_JUDGEMENT_H
#define SERIAL_CAPTURE_LOG_JUDGEMENT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "messages.h"

// One record of this program's in the log, kept to be read back while a client with an
// out-of-date view of the log could still write over it.
struct OwnRecord {
    std::string record;  // without its line end
    std::string bytes;   // as written: the record and its line end, after one added before it
    int64_t at;          // where those bytes begin
    uint64_t madeUs;     // when they were written
    bool settled;        // read back intact ten seconds or more after it was written: no
                         // client's late write is still to come, and a copy of the log that
                         // a rotation made then holds it
};

// What became of one record, as the bytes tell.
enum class RecordFate {
    kKept,         // at its place as written (or only its line end gone, which the next
                   // record's line end gives back)
    kMoved,        // whole elsewhere, moved by the same distance as a neighbour of it: an
                   // edit saved in place moves a block
    kWrittenOver,  // other bytes at its place, the log before it as it was up to a line's
                   // start: another writer appended over it; written again
    kEndLost,      // the log ends inside it (or inside one before it) with its beginning
                   // there: the end of a write is gone; written again
    kGone,         // not in the log as written and nowhere moved (the log cut, emptied,
                   // rotated by copying, changed where it stood); written again
    kUnsure,       // not at its place but whole elsewhere alone: moved there by an edit, or
                   // another record of the same serial; or settled and gone from a log that
                   // holds nothing of what stood before it (emptied by a rotation that copied
                   // it first, or a stale copy saved over it); named, listed at the ending,
                   // not written again
};

// What the read-back knows before it reads.
struct WrittenHistory {
    const char* path;                        // the log's, for the words
    const std::string* before;               // the bytes just before the oldest, as they were
    const std::deque<OwnRecord>* records;    // oldest first, at least one
    bool remote;      // the log's file system is a file server's (or a FUSE client's)
    bool leaving;     // the log has left its path: only a record written over counts
    bool replaced;    // the records were written to the file this one replaced at the path:
                      // judged only where this one is a copy of that
    size_t writtenOverSoFar;  // records found written over earlier in this run
    size_t letGoBefore;       // records of this run's written before the oldest and let go
                              // unread by the read-back's size
    bool leftStillNamed;      // with `replaced`: the file that left the path has a name still
                              // (a rotation renamed it), where the records live on
};

// A stretch of the log read around the records, to find them where an edit moved them.
struct Surroundings {
    int64_t from;
    std::string bytes;
    bool reachesEnd;  // the log ends where `bytes` end
};

// What was read: `there` from the first byte of `before` up to the end of the newest
// record (shorter where the log ends first); `around`, once asked for, the bytes near them.
struct ReadNow {
    const std::string* there;
    const std::vector<Surroundings>* around;  // null until asked for
};

// One line for standard error, filled in; `raw` when it holds a record's bytes, which go out
// as the SN: lines do.
struct Said {
    Message message;
    std::string line;
    bool raw;
};

struct Verdict {
    bool wantsSurroundings;          // nothing decided: read around first and ask again
    bool allKept;                    // every record where it was written: nothing else here
    std::vector<RecordFate> fates;   // one for each record, oldest first, unless allKept
    std::vector<Said> words;         // in the order to be said
    size_t writtenOver;              // records found written over in this run, now
    bool changed;                    // the log moved or lost bytes where the records were:
                                     // where any of them stands now is not known
    bool endLost;                    // the next record's own line end says the rest
    bool oldestGone;                 // the oldest record gone, nothing before it standing:
                                     // what was written before it may be gone too
};

// How many bytes before the oldest record are kept to be read back with it: more than a
// record's line, so that an edit that moves the log by a whole line still shows.
size_t judgement_before_bytes();

// A stretch of the log to read.
struct Stretch {
    int64_t from;
    size_t size;
};
// The surroundings to read around the records' bytes [from, to): first near them; then,
// when the log goes on past what that read (`nearEnd`) to `size`, its last bytes, where lines
// put in front of them all would have moved them (size 0: nothing more to read).
Stretch near_stretch(int64_t from, int64_t to);
Stretch tail_stretch(int64_t from, int64_t to, int64_t nearEnd, int64_t size);

// The verdict on this program's recent records.
Verdict judge_read_back(const WrittenHistory& history, const ReadNow& now);

// Whether a verdict's fate means the record is written again.
bool written_again(RecordFate fate);

#endif
