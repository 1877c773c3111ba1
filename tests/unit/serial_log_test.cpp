// The log's writing over an in-memory file (tests/support/fake_log_files.h): what one held
// record's call to the log puts in the file, in how many appends, what it takes back when a
// write fails, and which records the read-back hands to the ending at once, as the history
// of the file before the call decides. The process tests keep what needs a real file system.
#include "serial_log.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fake_log_files.h"
#include "platform.h"

namespace {

const char kPath[] = "SN.csv";
const std::string kEarlier = "SN,EARLIER-0000001\r\n";

// A log longer than what the read-back keeps before this program's records.
std::string earlier_records(size_t count) {
    std::string log;
    for (size_t i = 0; i < count; ++i) {
        log += "SN,EARLIER-" + std::to_string(1000000 + i) + "\r\n";
    }
    return log;
}

// This program's records, more of them than the read-back keeps in its 4 KiB.
std::vector<std::string> our_records(size_t count) {
    std::vector<std::string> records;
    for (size_t i = 0; i < count; ++i) {
        records.push_back("SN,OURS-" + std::to_string(1000000 + i));
    }
    return records;
}

const char kSame[] = "SN,ONE-SERIAL-0001";

std::vector<std::string> same_records(size_t count) {
    return std::vector<std::string>(count, kSame);
}

std::string lines_of(const std::vector<std::string>& records) {
    std::string lines;
    for (const std::string& record : records) {
        lines += record + "\r\n";
    }
    return lines;
}

// What the read-back handed to the ending in a call, and when: the log's appends so far and
// whether the instances' turn was held.
struct Handed {
    std::vector<std::string> records;
    size_t appendsBefore;
    bool inTurn;
};

std::vector<Handed> handedAgain;
std::vector<std::string> handedUnsure;

void take_again(size_t, const std::vector<std::string>& records) {
    handedAgain.push_back(Handed{records, fake_log()->appends.size(), fake_log()->inTurn});
}

void take_unsure(const std::vector<std::string>& records) {
    handedUnsure.insert(handedUnsure.end(), records.begin(), records.end());
}

// Another writer's record over the bytes at `at`, as a client with a stale view of the
// log's end appends.
void write_over(FakeFile* file, size_t at, const std::string& bytes) {
    file->bytes.replace(at, bytes.size() < file->bytes.size() - at ? bytes.size()
                                                                   : file->bytes.size() - at,
                        bytes);
}

// The file's first record of this program's, after kEarlier.
const size_t kFirstAt = 20;

struct WriteCase {
    const char* name;
    std::string logAtStart;
    bool remote;
    std::vector<std::string> written;    // records written first, each a call of its own
    void (*then)(FakeLog* log);          // what befalls the log before the next record
    std::string record;                  // the record then written
    // What came of that call:
    std::vector<std::string> appends;    // its appends, in order
    size_t recordsWritten;               // as the call says
    std::wstring failedCall;             // empty: none failed
    uint32_t code;
    std::vector<std::string> handedBack;  // records the read-back found gone in it
    std::string next;                    // empty, or one more record written after, the
                                         // log working again
    std::string logAfter;                // the file at the path after them all
    std::vector<std::string> namedUnsure = {};  // records named as unsure, to be listed
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

std::wstring sync_failed() { return std::wstring(platform_sync_call()) + L" failed"; }

class WriteRecordTest : public ::testing::TestWithParam<WriteCase> {
protected:
    void SetUp() override {
        handedAgain.clear();
        handedUnsure.clear();
        reset_fake_log(GetParam().logAtStart);
        fake_log()->remote = GetParam().remote;
        open_serial_log(&log_, kPath, fake_log_files());
        log_.findings = LogFindings{take_again, take_unsure};
    }
    void TearDown() override {
        if (log_.stream != nullptr) {
            fake_log_files()->close(log_.stream);
        }
    }
    SerialLog log_;
};

TEST_P(WriteRecordTest, WritesWhatTheHistoryCallsFor) {
    const WriteCase& c = GetParam();
    for (const std::string& record : c.written) {
        RecordWrite write = write_held_record(&log_, record);
        ASSERT_EQ(write.written, 1u) << record;
        ASSERT_TRUE(write.failure.call.empty()) << record;
    }
    handedAgain.clear();
    if (c.then != nullptr) {
        c.then(fake_log());
    }
    size_t appendsBefore = fake_log()->appends.size();

    RecordWrite write = write_held_record(&log_, c.record);

    std::vector<std::string> appends(fake_log()->appends.begin() + static_cast<long>(appendsBefore),
                                     fake_log()->appends.end());
    EXPECT_EQ(appends, c.appends);
    EXPECT_EQ(write.written, c.recordsWritten);
    EXPECT_EQ(write.failure.call, c.failedCall);
    EXPECT_EQ(write.failure.code, c.code);
    std::vector<std::string> handed;
    for (const Handed& each : handedAgain) {
        handed.insert(handed.end(), each.records.begin(), each.records.end());
        // At once, inside the call's turn and before its write: a call that then hangs
        // keeps none of them off the ending's list.
        EXPECT_TRUE(each.inTurn);
        EXPECT_EQ(each.appendsBefore, appendsBefore);
    }
    EXPECT_EQ(handed, c.handedBack);
    EXPECT_EQ(handedUnsure, c.namedUnsure);
    if (!c.next.empty()) {
        FakeLog* fake = fake_log();
        fake->appendFails = 0;
        fake->syncFails = 0;
        EXPECT_EQ(write_held_record(&log_, c.next).failure.call, std::wstring());
    }
    EXPECT_EQ(fake_log()->atPath->bytes, c.logAfter);
    EXPECT_EQ(fake_log()->callsOutsideTurn, 0u) << "a write, cut or sync outside the turn";
}

INSTANTIATE_TEST_SUITE_P(
    Histories, WriteRecordTest,
    ::testing::Values(
        WriteCase{"OneRecordOneAppend", kEarlier, false, {}, nullptr, "SN,A",
                  {"SN,A\r\n"}, 1, L"", 0, {}, "", kEarlier + "SN,A\r\n"},
        // Someone's note appended without a line end: the record starts a line of its own,
        // in the same write.
        WriteCase{"LastLineWithoutLineEndGetsOneInTheSameWrite", kEarlier + "NOTE", false, {},
                  nullptr, "SN,A", {"\r\nSN,A\r\n"}, 1, L"", 0, {}, "",
                  kEarlier + "NOTE\r\nSN,A\r\n"},
        WriteCase{"NoteAppendedAfterOurRecordGetsALineEndInTheSameWrite", kEarlier, false,
                  {"SN,A"}, [](FakeLog* log) { log->atPath->bytes += "NOTE"; }, "SN,B",
                  {"\r\nSN,B\r\n"}, 1, L"", 0, {}, "", kEarlier + "SN,A\r\nNOTE\r\nSN,B\r\n"},
        // A share's stale client wrote over the record: it goes out again ahead of the
        // next, in the next's one append.
        WriteCase{"RecordWrittenOverIsWrittenAgainAheadOfTheNext", kEarlier, true, {"SN,A"},
                  [](FakeLog* log) { write_over(log->atPath.get(), kFirstAt, "SN,X\r\n"); },
                  "SN,B", {"SN,A\r\nSN,B\r\n"}, 2, L"", 0, {"SN,A"}, "",
                  kEarlier + "SN,X\r\nSN,A\r\nSN,B\r\n"},
        WriteCase{"BatchWrittenAgainGoesOutInOneAppend", kEarlier, true, {"SN,A", "SN,B"},
                  [](FakeLog* log) {
                      write_over(log->atPath.get(), kFirstAt, "SN,X-OTHER-BENCH\r\n");
                  },
                  "SN,C", {"SN,A\r\nSN,B\r\nSN,C\r\n"}, 3, L"", 0, {"SN,A", "SN,B"}, "",
                  kEarlier + "SN,X-OTHER-BENCH\r\nSN,A\r\nSN,B\r\nSN,C\r\n"},
        // A full disk took part of the write: exactly those bytes are cut away again.
        WriteCase{"FailedAppendTakesBackItsOwnBytes", kEarlier, false, {},
                  [](FakeLog* log) {
                      log->appendFails = 28;
                      log->nextAppendKeeps = 3;
                  },
                  "SN,A", {"SN,A\r\n"}, 0, L"fflush failed", 28, {}, "", kEarlier},
        // Another writer appended between the look at the end and the write: its bytes,
        // and so the piece after them, stay.
        WriteCase{"FailedAppendLeavesAnotherWritersBytes", kEarlier, false, {},
                  [](FakeLog* log) {
                      log->appendFails = 28;
                      log->nextAppendKeeps = 3;
                      log->beforeNextAppend = [](FakeFile* file) { file->bytes += "SN,Z\r\n"; };
                  },
                  "SN,A-0000000001", {"SN,A-0000000001\r\n"}, 0, L"fflush failed", 28, {}, "",
                  kEarlier + "SN,Z\r\nSN,"},
        WriteCase{"FailedAppendWithNothingLandedTakesNothing", kEarlier, false, {},
                  [](FakeLog* log) { log->appendFails = 5; }, "SN,A", {"SN,A\r\n"}, 0,
                  L"fflush failed", 5, {}, "SN,A", kEarlier + "SN,A\r\n"},
        // The bytes reached the file: the sync's failure is said, the record is not
        // written again with the next.
        WriteCase{"FailedSyncIsReportedAndNeverWrittenAgain", kEarlier, false, {},
                  [](FakeLog* log) { log->syncFails = 5; }, "SN,A", {"SN,A\r\n"}, 1,
                  sync_failed(), 5, {}, "SN,B", kEarlier + "SN,A\r\nSN,B\r\n"},
        // A rotation by rename, a new empty log at the path: no copy of the old, so nothing
        // of it is written again there.
        WriteCase{"LogRenamedAwayAndMadeAnew", kEarlier, false, {"SN,A"},
                  [](FakeLog*) { replace_fake_log(""); }, "SN,B", {"SN,B\r\n"}, 1, L"", 0, {},
                  "", "SN,B\r\n"},
        // Renamed away with nothing put at the path: the file made there is this program's
        // own, and nothing of the old one is looked for in it.
        WriteCase{"LogOfOnlyOurRecordsRenamedAwayIsMadeAnew", "", false, {"SN,A"},
                  [](FakeLog* log) { log->atPath = nullptr; }, "SN,B", {"SN,B\r\n"}, 1, L"",
                  0, {}, "", "SN,B\r\n"},
        // An empty file renamed onto the path of a log that held only this program's
        // record, the old one left with no name: an editor's copy taken while it was empty;
        // named, not written again.
        WriteCase{"LogOfOnlyOurRecordsReplacedByAnEmptyFile", "", false, {"SN,A"},
                  [](FakeLog*) { replace_fake_log(""); }, "SN,B", {"SN,B\r\n"}, 1, L"", 0, {},
                  "", "SN,B\r\n", {"SN,A"}},
        // The same log renamed by a rotation, a new empty one made at the path (logrotate's
        // create): the old file keeps a name and the record with it; nothing is said of it.
        WriteCase{"LogOfOnlyOurRecordsRotatedAndANewOneMade", "", false, {"SN,A"},
                  [](FakeLog*) { rotate_fake_log(""); }, "SN,B", {"SN,B\r\n"}, 1, L"", 0, {},
                  "", "SN,B\r\n"},
        // sed -i: a copy taken before the last record replaced the log.
        WriteCase{"LogReplacedByACopyTakenBeforeTheRecord", kEarlier, false, {"SN,A"},
                  [](FakeLog*) { replace_fake_log(kEarlier); }, "SN,B", {"SN,A\r\nSN,B\r\n"},
                  2, L"", 0, {"SN,A"}, "", kEarlier + "SN,A\r\nSN,B\r\n"},
        // An editor's copy taken before them all, saved by renaming it onto the log after
        // more of them than the 4 KiB read back: the line before them stands in it, so every
        // one is gone from the log and is written again, not let go unnamed.
        WriteCase{"LogReplacedByACopyTakenBeforeMoreRecordsThanAreReadBack", kEarlier, false,
                  our_records(300), [](FakeLog*) { replace_fake_log(kEarlier); }, "SN,B",
                  {lines_of(our_records(300)) + "SN,B\r\n"}, 301, L"", 0, our_records(300),
                  "", kEarlier + lines_of(our_records(300)) + "SN,B\r\n"},
        // One token presented again and again: an editor's copy holding three of its records,
        // saved in place after 300 more. Those the read-back still reads are named as unsure
        // (each could be one of the three); the ones past its 4 KiB are gone as surely, and
        // are named too, not lost unsaid.
        WriteCase{"SameSerialMoreThanAreReadBackLostToAStaleCopySavedInPlace",
                  kEarlier + lines_of(same_records(3)), false, same_records(300),
                  [](FakeLog* log) { log->atPath->bytes = kEarlier + lines_of(same_records(3)); },
                  "SN,B", {"SN,B\r\n"}, 1, L"", 0, {}, "",
                  kEarlier + lines_of(same_records(3)) + "SN,B\r\n", same_records(300)},
        WriteCase{"LogReplacedByACopyThatHoldsTheRecord", kEarlier, false, {"SN,A"},
                  [](FakeLog*) { replace_fake_log(kEarlier + "SN,A\r\n"); }, "SN,B",
                  {"SN,B\r\n"}, 1, L"", 0, {}, "", kEarlier + "SN,A\r\nSN,B\r\n"},
        // logrotate's copytruncate between the read-back and the write: the record lands
        // at the emptied log's start, and the next read-back judges the one before.
        WriteCase{"CopytruncateBetweenTheReadBackAndTheWrite", earlier_records(10), false,
                  {"SN,A"},
                  [](FakeLog* log) {
                      log->beforeNextAppend = [](FakeFile* file) { file->bytes.clear(); };
                  },
                  "SN,B", {"SN,B\r\n"}, 1, L"", 0, {}, "SN,C", "SN,B\r\nSN,A\r\nSN,C\r\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& row) { return std::string(row.param.name); });

}  // namespace
