// The ending's last attempt over an in-memory log (tests/support/fake_log_files.h): what it
// writes of the records held, and the lists its last words give of what it could not, each
// record in one list only. The ending's state is one for the whole process, from its first
// ending event on, so each case runs in a child of its own (a death test's), where that
// state is fresh; the child says its last words and ends, and the parent reads them.
#include "ending.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "console_form.h"
#include "fake_log_files.h"
#include "held_records.h"
#include "messages.h"
#include "platform.h"
#include "serial_log.h"

namespace {

const char kPath[] = "SN.csv";
const std::string kEarlier = "SN,EARLIER-0000001\r\n";
// Where this program's second record begins, after kEarlier and the first.
const size_t kSecondAt = 26;
const char kLogHolds[] = "the fake log holds: ";

void show_nothing(const char*) {}

// A share that no longer answers: the call never returns.
[[noreturn]] void never_answer() {
    for (;;) {
        platform_sleep_ms(1000);
    }
}

// An operator's line put between the two records, saved in place.
void insert_line_between(FakeFile* file) { file->bytes.insert(kSecondAt, "OP,CHECKED\r\n"); }
// Another bench's record over the second, as a stale client appends.
void cover_the_second(FakeFile* file) { file->bytes.replace(kSecondAt, 6, "SN,X\r\n"); }

// The ending's looks after the capture's, counted: the first finds the log as written; `change`
// befalls the log before the second, which then does not answer.
size_t endingTurns = 0;
void (*changeAfterFirstLook)(FakeFile* file) = nullptr;

void change_then_hang_at_second_look(FakeFile* file) {
    ++endingTurns;
    if (endingTurns == 1) {
        changeAfterFirstLook(file);
    } else {
        never_answer();
    }
}

struct EndingCase {
    const char* name;
    bool remote;                          // the log is on a share
    std::vector<const char*> shown;       // tokens captured while the log takes them
    void (*then)(FakeLog* log);           // what befalls the log after them
    std::vector<const char*> shownAfter;  // tokens captured after that
    void (*atEnding)(FakeLog* log);       // what the log is like when the program is ended
    std::vector<std::string> lastWords;   // the ending's list lines and records, in order
    std::string logAfter;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

// In the child: the capture, the ending's last words, and what the log holds then.
void capture_and_end(const EndingCase& c) {
    reset_fake_log(kEarlier);
    FakeLog* fake = fake_log();
    fake->remote = c.remote;
    static SerialLog log;
    open_serial_log(&log, kPath, fake_log_files());
    ending_watch(&log);
    for (const char* serial : c.shown) {
        capture_serial(&log, serial, show_nothing);
    }
    if (c.then != nullptr) {
        c.then(fake);
    }
    for (const char* serial : c.shownAfter) {
        capture_serial(&log, serial, show_nothing);
    }
    if (c.atEnding != nullptr) {
        c.atEnding(fake);
    }
    ending_last_words();
    platform_write_error(kLogHolds + console_form(fake->atPath->bytes) + "\n");
    // A call that never answered still has its thread: nothing is torn down under it.
    std::_Exit(0);
}

// What of the child's standard error is the ending's lists: their first lines (which end
// with a colon), the records under them, the held records said written, and the log.
std::vector<std::string> lists_of(const std::string& said) {
    std::vector<std::string> lines;
    std::istringstream in(said);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        bool header = line.rfind("serial_capture: ", 0) == 0 && line.back() == ':';
        bool written = line == message(Message::kOneHeldRecordWritten, {kPath}) ||
                       line.find(" held records written to ") != std::string::npos;
        if (header || written || line.rfind("SN,", 0) == 0 || line.rfind(kLogHolds, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

class SaysTheLists : public ::testing::MatcherInterface<const std::string&> {
public:
    explicit SaysTheLists(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    bool MatchAndExplain(const std::string& said,
                         ::testing::MatchResultListener* listener) const override {
        std::vector<std::string> lists = lists_of(said);
        *listener << "the lists were:";
        for (const std::string& line : lists) {
            *listener << "\n  " << line;
        }
        return lists == lines_;
    }
    void DescribeTo(std::ostream* os) const override {
        *os << "lists";
        for (const std::string& line : lines_) {
            *os << "\n  " << line;
        }
    }

private:
    std::vector<std::string> lines_;
};

class LastAttemptTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(LastAttemptTest, ListsWhatItCouldNotWriteOnceEach) {
    const EndingCase& c = GetParam();
    std::vector<std::string> expected = c.lastWords;
    expected.push_back(kLogHolds + console_form(c.logAfter));
    // A child started afresh, whatever threads this process has: the ending's state is new.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(capture_and_end(c), ::testing::ExitedWithCode(0),
                ::testing::Matcher<const std::string&>(new SaysTheLists(expected)));
}

std::string one_not_in_log() { return message(Message::kOneRecordNotInLog, {kPath}); }

INSTANTIATE_TEST_SUITE_P(
    Endings, LastAttemptTest,
    ::testing::Values(
        EndingCase{"WritesWhatIsHeldOnceTheLogIsBack", false, {"A"},
                   [](FakeLog* log) { log->appendFails = 28; }, {"B"},
                   [](FakeLog* log) { log->appendFails = 0; },
                   {message(Message::kOneHeldRecordWritten, {kPath})},
                   kEarlier + "SN,A\r\nSN,B\r\n"},
        EndingCase{"LogThatStillFailsLeavesThemListed", false, {"A"},
                   [](FakeLog* log) { log->appendFails = 28; }, {"B", "C"}, nullptr,
                   {message(Message::kRecordsNotInLog, {"2", kPath}), "SN,B", "SN,C"},
                   kEarlier + "SN,A\r\n"},
        // Its one look at the computer's own disk finds the second record moved by a line
        // put before it: named as unsure, not written again, not among the held.
        EndingCase{"RecordFoundUnsureAtItsLookIsListedAsUnsure", false, {"A", "B"}, nullptr, {},
                   [](FakeLog* log) {
                       insert_line_between(log->atPath.get());
                   },
                   {message(Message::kOneRecordUnsure, {kPath}), "SN,B"},
                   kEarlier + "SN,A\r\nOP,CHECKED\r\nSN,B\r\n"},
        // On a share it watches its recent records; a second look finds one written over,
        // to be written again, and then does not answer: that one is held, the other could
        // not be watched long enough.
        EndingCase{"ShareRecordFoundGoneAtALaterLookIsListedAsHeldOnly", true, {"A", "B"},
                   nullptr, {},
                   [](FakeLog* log) {
                       changeAfterFirstLook = cover_the_second;
                       log->atTurnEnd = change_then_hang_at_second_look;
                   },
                   {message(Message::kUnconfirmed, {kPath}), "SN,A", one_not_in_log(), "SN,B"},
                   kEarlier + "SN,A\r\nSN,X\r\n"},
        EndingCase{"ShareRecordFoundUnsureAtALaterLookIsListedAsUnsureOnly", true, {"A", "B"},
                   nullptr, {},
                   [](FakeLog* log) {
                       changeAfterFirstLook = insert_line_between;
                       log->atTurnEnd = change_then_hang_at_second_look;
                   },
                   {message(Message::kUnconfirmed, {kPath}), "SN,A",
                    message(Message::kOneRecordUnsure, {kPath}), "SN,B"},
                   kEarlier + "SN,A\r\nOP,CHECKED\r\nSN,B\r\n"},
        // An editor's copy taken before the second record is renamed onto the log once the
        // bench is idle: the ending's look lets the old file go for the copy, and writes the
        // second into it.
        EndingCase{"LogReplacedByACopyWithoutTheLastRecordGetsIt", false, {"A", "B"}, nullptr,
                   {},
                   [](FakeLog*) { replace_fake_log(kEarlier + "SN,A\r\n"); },
                   {message(Message::kOneHeldRecordWritten, {kPath})},
                   kEarlier + "SN,A\r\nSN,B\r\n"},
        // Rotated by renaming, a new log made at the path: the records live on in the rotated
        // file, and nothing goes into the new one.
        EndingCase{"LogRotatedByRenamingLeavesTheNewOneEmpty", false, {"A", "B"}, nullptr, {},
                   [](FakeLog*) { replace_fake_log(""); }, {}, ""},
        // The log is back, but its write never returns: after the ending's bound the record
        // in that call is listed.
        EndingCase{"WriteThatNeverReturnsIsListedAfterTheBound", false, {"A"},
                   [](FakeLog* log) { log->appendFails = 28; }, {"B"},
                   [](FakeLog* log) {
                       log->appendFails = 0;
                       log->beforeNextAppend = [](FakeFile*) { never_answer(); };
                   },
                   {one_not_in_log(), "SN,B"}, kEarlier + "SN,A\r\n"}),
    [](const ::testing::TestParamInfo<EndingCase>& row) { return std::string(row.param.name); });

}  // namespace
