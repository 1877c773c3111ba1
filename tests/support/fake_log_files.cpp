/*
 * Keeps one log in memory behind a table of file calls, with global state that a test sets to
 * steer failures and reads back afterwards. An open hands out a handle sharing the file then at
 * the path; appends, reads and cuts go through that handle, so replacing the path leaves its bytes
 * alone. Appends, cuts and syncs made before the turn is taken or after it ends still go through,
 * but are counted. Settings and counts last until the next reset.
 */
#include "fake_log_files.h"

namespace {

FakeLog theLog;

// What an open gave: the file it opened, which stays its own when the path moves on.
struct OpenFake {
    std::shared_ptr<FakeFile> file;
    int64_t offset;  // where the last append ended
};

OpenFake* open_of(void* file) { return static_cast<OpenFake*>(file); }
std::string& bytes_of(void* file) { return open_of(file)->file->bytes; }

void note_turn() {
    if (!theLog.inTurn) {
        ++theLog.callsOutsideTurn;
    }
}

void* open_fake(const char*, PlatformFailure* failure) {
    if (theLog.openFails != 0) {
        *failure = PlatformFailure{theLog.openFails, "the fake's open fails"};
        return nullptr;
    }
    if (!theLog.atPath) {
        theLog.atPath = std::make_shared<FakeFile>();
    }
    ++theLog.openFiles;
    return new OpenFake{theLog.atPath, 0};
}

void close_fake(void* file) {
    --theLog.openFiles;
    delete open_of(file);
}

bool append_fake(void* file, const std::string& text, uint32_t* code) {
    note_turn();
    theLog.appends.push_back(text);
    if (theLog.beforeNextAppend) {
        // Copied and cleared before the call, so it runs once and may itself set a hook for the
        // following append.
        std::function<void(FakeFile*)> other = theLog.beforeNextAppend;
        theLog.beforeNextAppend = nullptr;
        other(open_of(file)->file.get());
    }
    std::string& bytes = bytes_of(file);
    // Checked after the hook, so the other writer's change stays even when this append fails. A
    // partial append skips this branch and takes its failure code further down.
    if (theLog.appendFails != 0 && theLog.nextAppendKeeps < 0) {
        *code = theLog.appendFails;
        return false;
    }
    size_t keeps = theLog.nextAppendKeeps < 0 ? text.size()
                                              : static_cast<size_t>(theLog.nextAppendKeeps);
    // The end is measured after the hook has run, so a line it added is not overwritten by a
    // default append.
    size_t at = theLog.nextAppendAt < 0 ? bytes.size() : static_cast<size_t>(theLog.nextAppendAt);
    theLog.nextAppendAt = -1;
    theLog.nextAppendKeeps = -1;
    if (at > bytes.size()) {
        bytes.resize(at, '\0');
    }
    // Overwrites only as many bytes as exist past the landing point and lets the rest extend the
    // file. With 6 bytes there, 3 new ones at offset 4 replace 2, leaving 7 bytes and an end
    // offset of 7.
    bytes.replace(at, keeps < bytes.size() - at ? keeps : bytes.size() - at, text, 0, keeps);
    open_of(file)->offset = static_cast<int64_t>(at + keeps);
    if (keeps < text.size()) {
        *code = theLog.appendFails;
        return false;
    }
    return true;
}

int64_t size_fake(void* file, bool) {
    return theLog.readsFail ? -1 : static_cast<int64_t>(bytes_of(file).size());
}

bool read_fake(void* file, int64_t offset, size_t size, bool, std::string* bytes) {
    const std::string& there = bytes_of(file);
    if (theLog.readsFail || offset < 0) {
        return false;
    }
    // Reading at or past the end succeeds with no bytes; substr would throw for a start beyond the
    // size.
    size_t from = static_cast<size_t>(offset);
    *bytes = from < there.size() ? there.substr(from, size) : std::string();
    return true;
}

int64_t offset_fake(void* file) { return open_of(file)->offset; }

bool cut_fake(void* file, int64_t size) {
    note_turn();
    bytes_of(file).resize(static_cast<size_t>(size));
    return true;
}

bool sync_fake(void*, uint32_t* code) {
    note_turn();
    ++theLog.syncs;
    if (theLog.syncFails != 0) {
        *code = theLog.syncFails;
        return false;
    }
    return true;
}

int last_byte_fake(void* file, int64_t size) {
    const std::string& bytes = bytes_of(file);
    if (theLog.readsFail || size <= 0 || static_cast<size_t>(size) > bytes.size()) {
        return -1;
    }
    // The unsigned cast keeps a 0xFF byte at 255, distinct from the -1 that means failure.
    return static_cast<unsigned char>(bytes[static_cast<size_t>(size) - 1]);
}

// Compares identity, not contents: a new file with equal bytes still counts as a replacement.
bool replaced_fake(void* file, const char*) { return open_of(file)->file != theLog.atPath; }

bool present_fake(const char*) { return theLog.atPath != nullptr; }

int64_t links_fake(void* file) {
    return open_of(file)->file == theLog.atPath || theLog.leftKeepsAName ? 1 : 0;
}

bool remote_fake(void*) { return theLog.remote; }

// One file system, always there: the folder never leaves its disk.
bool volumes_fake(const char*, uint64_t* on, uint64_t* around) {
    *on = 1;
    *around = 2;
    return true;
}

bool volume_fake(const char*, uint64_t* on) {
    *on = 1;
    return true;
}

void take_turn_fake(void*) { theLog.inTurn = true; }
void end_turn_fake(void* file) {
    if (theLog.atTurnEnd) {
        theLog.atTurnEnd(open_of(file)->file.get());
    }
    theLog.inTurn = false;
}
void trim_fake(void*) {}

const LogFiles kFake = {open_fake,      close_fake,  append_fake,    size_fake,
                        read_fake,      offset_fake, cut_fake,       sync_fake,
                        last_byte_fake, replaced_fake, present_fake, links_fake, remote_fake,  volumes_fake,
                        volume_fake,    take_turn_fake, end_turn_fake, trim_fake};

}  // namespace

FakeLog* fake_log() { return &theLog; }

// The values follow the field order of FakeLog, so a field added or moved there must be matched
// here. The two -1 values mean no override; 0 would be a real offset or length.
void reset_fake_log(const std::string& bytes) {
    theLog = FakeLog{std::make_shared<FakeFile>(FakeFile{bytes}), false, 0, 0, 0, false, -1, -1,
                     nullptr, nullptr, {}, 0, 0, false, 0, false};
}

void replace_fake_log(const std::string& bytes) {
    theLog.atPath = std::make_shared<FakeFile>(FakeFile{bytes});
    theLog.leftKeepsAName = false;
}

void rotate_fake_log(const std::string& bytes) {
    replace_fake_log(bytes);
    // Must follow the replacement, which clears this flag.
    theLog.leftKeepsAName = true;
}

const LogFiles* fake_log_files() { return &kFake; }
