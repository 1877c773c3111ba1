// An in-memory log for the log's calls (log_files.h), which a test can make fail, land
// elsewhere, cut short, replace at its path or change between calls, as a real disk or
// share does only at random. One for the whole test program: each test begins with
// reset_fake_log().
#ifndef SERIAL_CAPTURE_TESTS_FAKE_LOG_FILES_H
#define SERIAL_CAPTURE_TESTS_FAKE_LOG_FILES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log_files.h"

// One file's bytes.
struct FakeFile {
    std::string bytes;
};

struct FakeLog {
    std::shared_ptr<FakeFile> atPath;  // the file the path names; null: none (opened anew)
    bool remote;                       // the log's file system is a file server's
    uint32_t openFails;                // nonzero: every open fails with this code
    uint32_t appendFails;              // likewise every append, with nothing written
    uint32_t syncFails;                // likewise every sync, after the bytes are in
    bool readsFail;                    // every read fails
    // The next append only: lands at this offset, over what is there (a client with an
    // out-of-date view of the end); -1: at the end.
    int64_t nextAppendAt;
    // The next append only: this many of its bytes land, then it fails with
    // `appendFails` (0 there: with no code, as a disk that took part of it says nothing);
    // -1: all of them.
    int64_t nextAppendKeeps;
    // Once, at the next append, before its bytes land: another writer or an editor at the
    // file, between the log's look at its end and its write.
    std::function<void(FakeFile* file)> beforeNextAppend;
    // At every end of the instances' turn, before it is let go (null: nothing): another
    // writer between two of this program's calls, or a share that stops answering there.
    std::function<void(FakeFile* file)> atTurnEnd;
    // What was asked of it.
    std::vector<std::string> appends;  // every append's text, landed or not
    size_t syncs;
    size_t openFiles;                  // opened and not closed
    bool inTurn;                       // the instances' turn is held
    size_t callsOutsideTurn;           // appends, cuts and syncs made outside the turn
    bool leftKeepsAName;               // a file no longer at the path still has a name
};

// The one in-memory log, as the last reset left it: an empty file at the path, on this
// computer's own disk, nothing failing.
FakeLog* fake_log();
void reset_fake_log(const std::string& bytes);

// Another file at the path from now on, holding `bytes` (a rename over it, as `sed -i` or
// an editor that saves a new file does); the open one keeps its own bytes.
void replace_fake_log(const std::string& bytes);
// The same, the file that leaves the path keeping a name of its own (a rotation renames it).
void rotate_fake_log(const std::string& bytes);

// The log's calls on that in-memory log.
const LogFiles* fake_log_files();

#endif
