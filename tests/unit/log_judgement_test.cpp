// The read-back's judgement over histories of a log: what this program wrote and where, what
// happened to the file (an edit, a rotation, another writer, a lost write), and what the
// program then concludes of each record and says. The file is a string here; what is read
// of it is cut from it as serial_log.cpp reads it from the disk, by the judgement's own
// stretches.
#include "log_judgement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A line of the log as it was written, without its line end: this program's record, or
// another writer's line.
struct Line {
    bool ours;
    std::string text;
};

Line ours(const std::string& serial) { return Line{true, "SN," + serial}; }
Line theirs(const std::string& text) { return Line{false, text}; }

// The log as this program left it, and what it keeps of its recent records.
struct Written {
    std::string log;
    std::string before;
    std::deque<OwnRecord> records;
};

Written write_lines(const std::string& earlier, const std::vector<Line>& lines) {
    Written w{earlier, std::string(), {}};
    for (const Line& line : lines) {
        // The program ends a line someone left open before its record, in the same write.
        bool open = line.ours && !w.log.empty() && w.log.back() != '\n';
        std::string bytes = (open ? "\r\n" : "") + line.text + "\r\n";
        if (line.ours) {
            if (w.records.empty()) {
                size_t most = judgement_before_bytes();
                w.before = w.log.size() > most ? w.log.substr(w.log.size() - most) : w.log;
            }
            w.records.push_back(
                OwnRecord{line.text, bytes, static_cast<int64_t>(w.log.size()), 0, false});
        }
        w.log += bytes;
    }
    return w;
}

std::string cut(const std::string& bytes, size_t from, size_t size = std::string::npos) {
    return from >= bytes.size() ? std::string() : bytes.substr(from, size);
}

// `bytes` written at `at`, over what was there and on past the end, as a client with a stale
// view of the log appends.
std::string over(std::string log, int64_t at, const std::string& bytes) {
    size_t from = static_cast<size_t>(at);
    if (log.size() < from + bytes.size()) {
        log.resize(from + bytes.size());
    }
    log.replace(from, bytes.size(), bytes);
    return log;
}

std::string replaced(std::string log, const std::string& what, const std::string& with) {
    size_t at = log.find(what);
    return at == std::string::npos ? log : log.replace(at, what.size(), with);
}

enum class Where { kOwnDisk, kFileServer };
// Where the log is now: at its path; left it (renamed, rotated, replaced: the read-back of
// the file written to, before it is let go); the file that replaced it at the path, the old
// one left with no name (renamed over) or with one of its own (renamed by a rotation).
enum class Path { kKept, kLeft, kReplaced, kRotated };

struct HistoryCase {
    const char* name;
    std::string earlier;       // the log before this program's first record
    std::vector<Line> lines;   // then appended, in order
    std::function<std::string(const Written&)> change;  // the log now
    Where where;
    Path path;
    std::vector<RecordFate> fates;
    std::vector<Message> said;          // in order
    std::vector<std::string> named;     // each in the words
    std::vector<std::string> notSaid;   // none of these in the words
    size_t writtenOverBefore = 0;       // records found written over earlier in the run
    size_t settled = 0;      // of the oldest records, how many were read back intact ten
                             // seconds or more after they were written
    size_t letGoBefore = 0;  // records of the run before the oldest, let go by the read-back's
                             // size
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

// The read-back over the log now, as serial_log.cpp makes it: the records' stretch, then,
// when the judgement asks, its surroundings.
Verdict judge_file(const HistoryCase& c, const Written& w, const std::string& now) {
    bool replaced = c.path == Path::kReplaced || c.path == Path::kRotated;
    WrittenHistory history{"SN.csv",   &w.before,           &w.records,
                           c.where == Where::kFileServer, c.path == Path::kLeft,
                           replaced,   c.writtenOverBefore, c.letGoBefore,
                           c.path == Path::kRotated};
    int64_t from = w.records.front().at - static_cast<int64_t>(w.before.size());
    const OwnRecord& newest = w.records.back();
    int64_t to = newest.at + static_cast<int64_t>(newest.bytes.size());
    std::string there = cut(now, static_cast<size_t>(from), static_cast<size_t>(to - from));
    Verdict verdict = judge_read_back(history, ReadNow{&there, nullptr});
    if (!verdict.wantsSurroundings) {
        return verdict;
    }
    std::vector<Surroundings> around;
    Stretch near = near_stretch(from, to);
    std::string bytes = cut(now, static_cast<size_t>(near.from), near.size);
    bool reachesEnd = bytes.size() < near.size;
    around.push_back(Surroundings{near.from, bytes, reachesEnd});
    Stretch tail = tail_stretch(from, to, near.from + static_cast<int64_t>(bytes.size()),
                                static_cast<int64_t>(now.size()));
    if (!reachesEnd && tail.size > 0) {
        around.push_back(
            Surroundings{tail.from, cut(now, static_cast<size_t>(tail.from), tail.size), true});
    }
    verdict = judge_read_back(history, ReadNow{&there, &around});
    EXPECT_FALSE(verdict.wantsSurroundings);
    return verdict;
}

class LogJudgementTest : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(LogJudgementTest, JudgesEachRecordAndSaysSo) {
    const HistoryCase& c = GetParam();
    Written w = write_lines(c.earlier, c.lines);
    ASSERT_FALSE(w.records.empty());
    ASSERT_LE(c.settled, w.records.size());
    for (size_t i = 0; i < c.settled; ++i) {
        w.records[i].settled = true;
    }
    Verdict verdict = judge_file(c, w, c.change(w));
    std::vector<RecordFate> fates = verdict.fates;
    if (verdict.allKept) {
        EXPECT_TRUE(fates.empty());
        fates.assign(w.records.size(), RecordFate::kKept);
    }
    ASSERT_EQ(c.fates.size(), fates.size());
    for (size_t i = 0; i < c.fates.size(); ++i) {
        EXPECT_EQ(static_cast<int>(c.fates[i]), static_cast<int>(fates[i]))
            << w.records[i].record;
    }
    std::vector<Message> said;
    std::string words;
    for (const Said& line : verdict.words) {
        said.push_back(line.message);
        words += line.line + "\n";
    }
    EXPECT_EQ(c.said, said) << words;
    for (const std::string& name : c.named) {
        EXPECT_NE(std::string::npos, words.find(name)) << name << " in:\n" << words;
    }
    for (const std::string& text : c.notSaid) {
        EXPECT_EQ(std::string::npos, words.find(text)) << text << " in:\n" << words;
    }
    // Only where every record not at its place was found moved.
    bool anyGone = false;
    for (RecordFate fate : fates) {
        anyGone = anyGone || written_again(fate) || fate == RecordFate::kUnsure;
    }
    if (anyGone) {
        EXPECT_EQ(std::string::npos, words.find("nothing is written again")) << words;
    }
}

const std::string kEarlier = "OP,EARLIER-LINE-1\r\nOP,EARLIER-LINE-2\r\n";
const std::string kFirst = "FIRST-OF-BENCH-1";
const std::string kSecond = "SECOND-OF-BENCH1";
const std::string kThird = "THIRD-OF-BENCH-1";
const std::vector<Line> kTwo = {ours(kFirst), ours(kSecond)};
const std::vector<Line> kThree = {ours(kFirst), ours(kSecond), ours(kThird)};
const std::string kRotatedLines =
    "OP," + std::string(60, 'R') + "\r\nOP," + std::string(60, 'S') + "\r\n";

using F = RecordFate;
using M = Message;
const Where kOwn = Where::kOwnDisk;
const Where kServer = Where::kFileServer;
const Path kAtPath = Path::kKept;
const Path kLeft = Path::kLeft;
const Path kReplacement = Path::kReplaced;
const Path kRotation = Path::kRotated;
const std::vector<std::string> kNoServerWords = {"file server", "share", "bench"};

std::string same(const Written& w) { return w.log; }
std::string first_line_deleted(const Written& w) { return cut(w.log, w.log.find('\n') + 1); }
std::string cut_at_second(const Written& w) {
    return cut(w.log, 0, static_cast<size_t>(w.records[1].at));
}
std::string cut_inside_second(const Written& w) {
    return cut(w.log, 0, static_cast<size_t>(w.records[1].at) + 9);
}
std::string first_written_over(const Written& w) {
    return over(w.log, w.records[0].at, "SN,OTHER-BENCH-0005\r\n");
}

// The log with its line ends converted to line feeds alone, as an editor may save it.
std::string only_line_feeds(const Written& w) {
    std::string now;
    for (char c : w.log) {
        now += c == '\r' ? "" : std::string(1, c);
    }
    return now;
}

// 13-byte lines, more of them than the bytes kept before the records hold.
std::string thirteen_byte_lines(char tag, int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(100 + i);
        lines += std::string("OP,") + tag + "-LINE" + n + "\r\n";
    }
    return lines;
}

// Lines of 21 bytes, a record's usual length, in the reverse of the order sort puts them in:
// the bytes kept before the records then begin with a line's end.
std::string earlier_records_of_21_bytes(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "SN,M-EARLIER-" + std::to_string(999999 - i) + "\r\n";
    }
    return lines;
}

// The log's lines in byte order, as `sort -o SN.csv SN.csv` leaves them (line ends kept).
std::string sorted_lines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        lines.push_back(log.substr(at, end - at));
        at = end;
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) {
        sorted += line;
    }
    return sorted;
}

INSTANTIATE_TEST_SUITE_P(
    Histories, LogJudgementTest,
    ::testing::Values(
        // --- Nothing of ours changed ---
        HistoryCase{"NothingHappened", kEarlier, kTwo, same, kServer, kAtPath,
                    {F::kKept, F::kKept}, {}, {}, {}},
        HistoryCase{"AnotherBenchAppendedAfterIt", kEarlier, kTwo,
                    [](const Written& w) { return w.log + "SN,OTHER-BENCH-0001\r\n"; }, kServer,
                    kAtPath, {F::kKept, F::kKept}, {}, {}, {}},
        // An earlier line corrected by hand, its length kept: the records stand as written.
        HistoryCase{"LineBeforeEditedToItsOwnLength", kEarlier, kTwo,
                    [](const Written& w) { return replaced(w.log, "LINE-2", "LINE-X"); }, kOwn,
                    kAtPath, {F::kKept, F::kKept}, {}, {}, {}},
        // The line end of the newest record removed: the record is whole, and the next
        // record's own line end gives it back.
        HistoryCase{"LineEndRemovedFromTheLastRecord", kEarlier, kTwo,
                    [](const Written& w) { return cut(w.log, 0, w.log.size() - 2); }, kOwn,
                    kAtPath, {F::kKept, F::kKept}, {}, {}, {}},

        // --- Edits that move the records: they live on ---
        HistoryCase{"EditSavedInPlaceWithTheFirstLineDeleted", kEarlier, kTwo,
                    first_line_deleted, kOwn, kAtPath, {F::kMoved, F::kMoved},
                    {M::kLogChangedInPlace}, {"nothing is written again"}, kNoServerWords},
        HistoryCase{"LineJustBeforeTheRecordsDeletedInPlace", kEarlier, kTwo,
                    [](const Written& w) {
                        return replaced(w.log, "OP,EARLIER-LINE-2\r\n", "");
                    },
                    kOwn, kAtPath, {F::kMoved, F::kMoved}, {M::kLogChangedInPlace}, {}, {}},
        HistoryCase{"LineInsertedAboveRecordsAtTheStart", "", kTwo,
                    [](const Written& w) { return "OP,HEADER\r\n" + w.log; }, kOwn, kAtPath,
                    {F::kMoved, F::kMoved}, {M::kLogChangedInPlace}, {}, {}},
        // 300 lines put in front move the records farther than is looked at around them:
        // they are found at the log's end, with the line before them.
        HistoryCase{"ThreeHundredLinesPutInFront", kEarlier, kTwo,
                    [](const Written& w) {
                        std::string lines;
                        for (int i = 0; i < 300; ++i) {
                            lines += "OP,PUT-IN-FRONT-" + std::to_string(1000 + i) + "\r\n";
                        }
                        return lines + w.log;
                    },
                    kOwn, kAtPath, {F::kMoved, F::kMoved}, {M::kLogChangedInPlace}, {}, {}},

        // --- Moved, or another record of the same serial: no reader can tell ---
        // A line put between two records: the later one stands whole as the log's last line,
        // where a record written over and the same serial appended after it would leave one.
        HistoryCase{"LineInsertedBetweenRecords", kEarlier, kTwo,
                    [](const Written&) {
                        return kEarlier + "SN," + kFirst + "\r\nOP,CHECKED BY HAND\r\n" + "SN," +
                               kSecond + "\r\n";
                    },
                    kOwn, kAtPath, {F::kKept, F::kUnsure}, {M::kRecordsUnsure},
                    {"SN," + kSecond}, {"written again at its end"}},
        // Sorted in place: the record that stays after the line it followed moved with it;
        // the other stands alone somewhere else.
        HistoryCase{"SortedInPlace", "SN,M-EARLIER-000001\r\nSN,N-EARLIER-000002\r\n",
                    {ours("Z-LATEST-0000001"), ours("A-LATEST-0000002")},
                    [](const Written& w) { return sorted_lines(w.log); }, kOwn, kAtPath,
                    {F::kMoved, F::kUnsure}, {M::kRecordsUnsure}, {"1 may not", "SN,A-LATEST-0000002"},
                    {"SN,Z-LATEST-0000001", "file server"}},

        // The usual log, every line 21 bytes, sorted in place: each line stands where
        // another stood, but no whole line before the records is as it was. Each record
        // stands whole elsewhere, alone.
        HistoryCase{"SortedInPlaceWithEveryLineOfOneLength", earlier_records_of_21_bytes(100),
                    {ours("Z-LATEST-0000001"), ours("A-LATEST-0000002"),
                     ours("Q-LATEST-0000003")},
                    [](const Written& w) { return sorted_lines(w.log); }, kOwn, kAtPath,
                    {F::kUnsure, F::kUnsure, F::kUnsure}, {M::kRecordsUnsure},
                    {"3 may not", "SN,Z-LATEST-0000001", "SN,A-LATEST-0000002",
                     "SN,Q-LATEST-0000003"},
                    {"written again at its end", "file server"}},
        // The same on a file server, where a stale client's append would keep a whole line
        // before the records: none is kept, so no record counts as written over.
        HistoryCase{"SortedInPlaceOnAFileServerWithEveryLineOfOneLength",
                    earlier_records_of_21_bytes(100),
                    {ours("Z-LATEST-0000001"), ours("A-LATEST-0000002"),
                     ours("Q-LATEST-0000003")},
                    [](const Written& w) { return sorted_lines(w.log); }, kServer, kAtPath,
                    {F::kUnsure, F::kUnsure, F::kUnsure}, {M::kRecordsUnsure}, {"3 may not"},
                    {"written again at its end"}},
        // Two records swapped by an edit on the computer's own disk, the lines before kept:
        // no stale client there, and each stands whole at the other's place.
        HistoryCase{"TwoRecordsSwappedInPlaceOnTheOwnDisk", kEarlier,
                    {ours("A-SWAPPED-000001"), ours("B-SWAPPED-000002")},
                    [](const Written&) {
                        return kEarlier + "SN,B-SWAPPED-000002\r\nSN,A-SWAPPED-000001\r\n";
                    },
                    kOwn, kAtPath, {F::kUnsure, F::kUnsure}, {M::kRecordsUnsure},
                    {"SN,A-SWAPPED-000001", "SN,B-SWAPPED-000002"},
                    {"written again at its end"}},

        // --- Written over by a client with a stale view of the log ---
        HistoryCase{"StaleWriterTwoRecordsBehindOnAFileServer", kEarlier, kTwo,
                    first_written_over, kServer, kAtPath, {F::kWrittenOver, F::kKept},
                    {M::kWrittenOver}, {"SN," + kFirst, "file server"}, {}},
        HistoryCase{"SecondRecordWrittenOverInTheRunIsCounted", kEarlier, kTwo,
                    first_written_over, kServer, kAtPath, {F::kWrittenOver, F::kKept},
                    {M::kWrittenOverAgain}, {"(2 so far): SN," + kFirst}, {}, 1},
        // Another bench's record over the first, cut short without its line end where the
        // second begins: the second's bytes all stand at its place, but on the other's line,
        // where a reader of the file sees no record of it.
        HistoryCase{"SecondGluedOntoAnotherBenchsLineCutShortOverTheFirst", kEarlier, kTwo,
                    [](const Written& w) {
                        return over(w.log, w.records[0].at, "SN,B8-000000000000139");
                    },
                    kServer, kAtPath, {F::kWrittenOver, F::kWrittenOver},
                    {M::kWrittenOver, M::kWrittenOverAgain, M::kFragmentLeft},
                    {"SN," + kFirst, "SN," + kSecond,
                     "no record of its own: SN,B8-000000000000139SN," + kSecond},
                    {}},
        // The same bytes on the computer's own disk: no stale client there.
        HistoryCase{"WrittenOverOnTheOwnDisk", kEarlier, kTwo, first_written_over, kOwn,
                    kAtPath, {F::kWrittenOver, F::kKept}, {M::kWrittenOverHere},
                    {"SN," + kFirst}, kNoServerWords},
        HistoryCase{"StaleWriterOverTheLineBeforeAndARecord", kEarlier, kTwo,
                    [](const Written& w) {
                        return over(w.log, 19, "OP," + std::string(35, 'O') + "\r\n");
                    },
                    kServer, kAtPath, {F::kWrittenOver, F::kKept}, {M::kWrittenOver},
                    {"SN," + kFirst}, {}},
        // A digit corrected in the newest record: the same bytes as another program's write
        // over it. It is written again and named, so the operator can delete the one not
        // wanted.
        HistoryCase{"DigitCorrectedInTheLastRecord", kEarlier, kTwo,
                    [](const Written& w) {
                        return replaced(w.log, "SECOND-OF-BENCH1", "SECOND-OF-BENCH2");
                    },
                    kOwn, kAtPath, {F::kKept, F::kWrittenOver}, {M::kWrittenOverHere},
                    {"SN," + kSecond}, kNoServerWords},
        // The same token presented twice, the second record written over: the first, whole
        // earlier in the log, is no sign that the second lives on.
        HistoryCase{"SameTokenTwiceTheSecondWrittenOver",
                    kEarlier + "SN,REPEATED-TOKEN-1\r\nOP,BETWEEN\r\n", {ours("REPEATED-TOKEN-1")},
                    first_written_over, kServer, kAtPath, {F::kWrittenOver},
                    {M::kWrittenOver, M::kMayBeTwice}, {"SN,REPEATED-TOKEN-1"}, {}},
        HistoryCase{"SameTokenTwiceInARowTheSecondWrittenOver", kEarlier,
                    {ours("REPEATED-TOKEN-1"), ours("REPEATED-TOKEN-1")},
                    [](const Written& w) {
                        return over(w.log, w.records[1].at, "SN,OTHER-BENCH-0006\r\n");
                    },
                    kServer, kAtPath, {F::kKept, F::kWrittenOver}, {M::kWrittenOver},
                    {"SN,REPEATED-TOKEN-1"}, {}},
        // The second of them cut off: the first, where it was written, is itself, not the
        // second moved.
        HistoryCase{"SameTokenTwiceInARowTheSecondCutOff", kEarlier,
                    {ours("REPEATED-TOKEN-1"), ours("REPEATED-TOKEN-1")}, cut_at_second, kOwn,
                    kAtPath, {F::kKept, F::kGone}, {M::kRecordsGone}, {"SN,REPEATED-TOKEN-1"},
                    {}},
        // Two benches presenting the same serials, one after the other, on one share.
        HistoryCase{"TwoBenchesWithIdenticalSerialsOneWrittenOver", kEarlier,
                    {theirs("SN,SERIAL-000000001"), ours("SERIAL-000000001"),
                     theirs("SN,SERIAL-000000002"), ours("SERIAL-000000002")},
                    [](const Written& w) {
                        return over(w.log, w.records[1].at, "SN,SERIAL-000000003\r\n");
                    },
                    kServer, kAtPath, {F::kKept, F::kWrittenOver}, {M::kWrittenOver, M::kMayBeTwice},
                    {"SN,SERIAL-000000002"}, {}},

        // The first of two benches on one share presented a run of serials, this bench the
        // same run after it, and the last of those was written over: the earlier run beside it
        // is no move, as the record before this one is still where it was written.
        HistoryCase{"TwoBenchesPresentingTheSameRunOfSerialsTheLastWrittenOver",
                    kEarlier + "SN,SERIAL-000000001\r\nSN,SERIAL-000000002\r\n",
                    {ours("SERIAL-000000001"), ours("SERIAL-000000002")},
                    [](const Written& w) {
                        return over(w.log, w.records[1].at, "SN,SERIAL-000000003\r\n");
                    },
                    kServer, kAtPath, {F::kKept, F::kWrittenOver}, {M::kWrittenOver, M::kMayBeTwice},
                    {"SN,SERIAL-000000002"}, {}},

        // --- Lost ends, cuts, empties, rotations by copying: written again ---
        // The line end of the record before the last removed, and the last with it: the one
        // is whole, the other lost.
        HistoryCase{"LineEndRemovedAndTheRecordAfterItCut", kEarlier, kTwo,
                    [](const Written& w) {
                        return cut(w.log, 0, static_cast<size_t>(w.records[1].at) - 2);
                    },
                    kOwn, kAtPath, {F::kKept, F::kEndLost}, {M::kEndCut}, {"(1)", "SN," + kSecond},
                    {"SN," + kFirst}},
        // Something before changed too: no lost end of a write, but a change where the records
        // were; what is whole stays.
        HistoryCase{"FirstWrittenOverAndTheLastCutInside", kEarlier, kTwo,
                    [](const Written& w) {
                        std::string now = first_written_over(w);
                        return cut(now, 0, static_cast<size_t>(w.records[1].at) + 9);
                    },
                    kServer, kAtPath, {F::kGone, F::kGone}, {M::kRecordsGoneOnServer},
                    {"SN," + kFirst, "SN," + kSecond}, {}},
        HistoryCase{"FirstWrittenOverAndTheLastsLineEndRemoved", kEarlier, kTwo,
                    [](const Written& w) {
                        std::string now = first_written_over(w);
                        return cut(now, 0, now.size() - 2);
                    },
                    kServer, kAtPath, {F::kGone, F::kKept}, {M::kRecordsGoneOnServer},
                    {"SN," + kFirst}, {"SN," + kSecond}},
        // What is left of the record is a line that is no record: named with its bytes.
        HistoryCase{"EndLostOnAFileServer", kEarlier, kTwo, cut_inside_second, kServer,
                    kAtPath, {F::kKept, F::kEndLost}, {M::kEndLost, M::kFragmentLeft},
                    {"(1)", "SN," + kSecond, "no record of its own: SN,SECOND\n"}, {}},
        HistoryCase{"CutInsideTheLastRecordOnTheOwnDisk", kEarlier, kTwo, cut_inside_second,
                    kOwn, kAtPath, {F::kKept, F::kEndLost}, {M::kEndCut, M::kFragmentLeft},
                    {"SN," + kSecond, "no record of its own: SN,SECOND\n"}, kNoServerWords},
        // Cut inside the line end the program put before its record, after another's line
        // left open: that line is as it was, and nothing of the record is left to name.
        HistoryCase{"CutInsideTheLineEndPutBeforeARecord", kEarlier + "OP,NO LINE END",
                    {ours(kFirst)},
                    [](const Written& w) {
                        return cut(w.log, 0, static_cast<size_t>(w.records[0].at) + 1);
                    },
                    kOwn, kAtPath, {F::kEndLost}, {M::kEndCut}, {"SN," + kFirst},
                    {"no record of its own"}},
        // Cut just before its line end: the piece is the record and a carriage return, which
        // the next write's line end leaves on a line of its own.
        HistoryCase{"CutBetweenTheLastRecordsCarriageReturnAndLineFeed", kEarlier, kTwo,
                    [](const Written& w) { return cut(w.log, 0, w.log.size() - 1); }, kOwn,
                    kAtPath, {F::kKept, F::kEndLost}, {M::kEndCut, M::kFragmentLeft},
                    {"no record of its own: SN," + kSecond + "\\x0D\n"}, kNoServerWords},
        // A write lost whole: the log cut exactly where a record began.
        HistoryCase{"WriteLostWholeOnAFileServer", kEarlier, kTwo, cut_at_second, kServer,
                    kAtPath, {F::kKept, F::kGone}, {M::kRecordsGoneOnServer},
                    {"SN," + kSecond, "lost a write"}, {}},
        HistoryCase{"LastLineDeletedInPlace", kEarlier, kTwo, cut_at_second, kOwn, kAtPath,
                    {F::kKept, F::kGone}, {M::kRecordsGone}, {"1 of the", "SN," + kSecond},
                    kNoServerWords},
        // The record's text at the end of another writer's line is no copy of it.
        HistoryCase{"RecordTextInsideAnotherLineIsNoCopyOfIt",
                    kEarlier + "OP,NOTE SN," + kSecond + "\r\n", kTwo, cut_at_second, kOwn,
                    kAtPath, {F::kKept, F::kGone}, {M::kRecordsGone}, {"SN," + kSecond}, {}},
        HistoryCase{"Emptied", kEarlier, kTwo, [](const Written&) { return std::string(); },
                    kOwn, kAtPath, {F::kGone, F::kGone}, {M::kRecordsGone},
                    {"2 of the", "SN," + kFirst + ", SN," + kSecond}, kNoServerWords},
        // Line ends converted to line feeds alone and saved in place: each record stands as
        // a line of another ending, which a reader of the file may count too.
        HistoryCase{"LineEndsConvertedToLineFeedsAndSavedInPlace", kEarlier, kTwo,
                    only_line_feeds, kOwn, kAtPath, {F::kGone, F::kGone},
                    {M::kRecordsGone, M::kMayBeTwice},
                    {"2 of the records written again", "SN," + kFirst + ", SN," + kSecond},
                    kNoServerWords},
        // The same of a log that began with the records: the first is the log's first line.
        HistoryCase{"LineEndsConvertedInALogThatBeganWithTheRecords", "", kTwo,
                    only_line_feeds, kOwn, kAtPath, {F::kGone, F::kGone},
                    {M::kRecordsGone, M::kMayBeTwice},
                    {"2 of the records written again", "SN," + kFirst + ", SN," + kSecond},
                    kNoServerWords},
        // Another's line that ends with the record's text and a line feed is no line of it.
        HistoryCase{"RecordTextInsideAnotherLineEndedByALineFeed",
                    kEarlier + "OP,NOTE SN," + kSecond + "\n", kTwo, cut_at_second, kOwn,
                    kAtPath, {F::kKept, F::kGone}, {M::kRecordsGone}, {"SN," + kSecond},
                    {"twice"}},
        HistoryCase{"RotatedByCopytruncateThenAnotherWritersLines", kEarlier, kTwo,
                    [](const Written&) { return kRotatedLines; }, kOwn, kAtPath,
                    {F::kGone, F::kGone}, {M::kRecordsGone}, {"SN," + kFirst, "SN," + kSecond},
                    kNoServerWords},
        // logrotate's copytruncate under a burst: what came between its copy and its
        // truncation is in neither file; all are written again to the emptied log.
        HistoryCase{"CopytruncateUnderABurst", kEarlier,
                    {ours("BURST-0000000001"), ours("BURST-0000000002"), ours("BURST-0000000003"),
                     ours("BURST-0000000004"), ours("BURST-0000000005")},
                    [](const Written&) { return std::string("SN,OTHER-AFTER-ROTATION\r\n"); },
                    kOwn, kAtPath, {F::kGone, F::kGone, F::kGone, F::kGone, F::kGone},
                    {M::kRecordsGone}, {"5 of the", "SN,BURST-0000000001", "SN,BURST-0000000005"},
                    kNoServerWords},
        // An editor saves a copy it loaded before the last tokens, with an earlier line
        // corrected: the records after its copy are gone.
        HistoryCase{"EditorSavedACopyLoadedBeforeTheLastTokens", kEarlier, kThree,
                    [](const Written& w) {
                        return replaced(cut_at_second(w), "LINE-1", "LINE-A");
                    },
                    kOwn, kAtPath, {F::kKept, F::kGone, F::kGone}, {M::kRecordsGone},
                    {"SN," + kSecond, "SN," + kThird}, kNoServerWords},
        // Its copy with the first line deleted: those in the copy moved, the last one gone.
        HistoryCase{"EditorSavedACopyWithALineDeletedLoadedBeforeTheLastToken", kEarlier, kThree,
                    [](const Written& w) {
                        return first_line_deleted(
                            Written{cut(w.log, 0, static_cast<size_t>(w.records[2].at)), "", {}});
                    },
                    kOwn, kAtPath, {F::kMoved, F::kMoved, F::kGone}, {M::kRecordsGone},
                    {"SN," + kThird}, {"SN," + kFirst, "SN," + kSecond}},
        // A stale write from farther back than the bytes kept before the records, over all of
        // them and the records: no line before them left to tell a stale append by.
        HistoryCase{"StaleWriteOverAllTheBytesBeforeTheRecords", thirteen_byte_lines('A', 20),
                    kTwo,
                    [](const Written& w) {
                        return over(w.log, w.records[0].at - 13 * 12,
                                    thirteen_byte_lines('B', 16));
                    },
                    kServer, kAtPath, {F::kGone, F::kGone}, {M::kRecordsGoneOnServer},
                    {"SN," + kFirst, "SN," + kSecond}, {}},

        // --- Fragments of a record left by a write over part of it ---
        HistoryCase{"FragmentLeftOfARecordCutShort", kEarlier, {ours("B000000000000001")},
                    [](const Written& w) {
                        return over(w.log, w.records[0].at + 6, "\r\nSN,A000000000000009\r\n");
                    },
                    kServer, kAtPath, {F::kWrittenOver}, {M::kWrittenOver, M::kFragmentLeft},
                    {"part of SN,B000000000000001 and is no record of its own: SN,B00\n"}, {}},
        HistoryCase{"FragmentGluedToAnotherRecord", kEarlier, {ours("B3-000000000002")},
                    [](const Written& w) {
                        return over(w.log, w.records[0].at + 18, "SN,B6-0000000000026\r\n");
                    },
                    kServer, kAtPath, {F::kWrittenOver}, {M::kWrittenOver, M::kFragmentLeft},
                    {": SN,B3-000000000002SN,B6-0000000000026\n"}, {}},
        // Cut short by another writer's record glued to what is left of it.
        HistoryCase{"FragmentCutShortAndGluedToAnotherRecord", kEarlier,
                    {ours("B000000000000001")},
                    [](const Written& w) {
                        return over(w.log, w.records[0].at + 6, "SN,A000000000000009\r\n");
                    },
                    kServer, kAtPath, {F::kWrittenOver}, {M::kWrittenOver, M::kFragmentLeft},
                    {"no record of its own: SN,B00SN,A000000000000009\n"}, {}},
        HistoryCase{"EndOfARecordLeftAfterAnotherWritersLine", kEarlier,
                    {ours("B000000000000001")},
                    [](const Written& w) { return over(w.log, w.records[0].at, "SN,OTHER\r\n"); },
                    kServer, kAtPath, {F::kWrittenOver}, {M::kWrittenOver, M::kFragmentLeft},
                    {"no record of its own: 000000001\n"}, {}},

        // --- A log that has left its path (renamed, rotated by renaming, replaced) ---
        // Its server may read it short only because it no longer has it.
        HistoryCase{"MovedAwayAndReadShort", kEarlier, kTwo, cut_inside_second, kServer, kLeft,
                    {F::kKept, F::kKept}, {}, {}, {}},
        HistoryCase{"MovedAwayAndEmptied", kEarlier, kTwo,
                    [](const Written&) { return std::string(); }, kOwn, kLeft,
                    {F::kKept, F::kKept}, {}, {}, {}},
        HistoryCase{"RotatedByRenamingAsItWas", kEarlier, kTwo, same, kOwn, kLeft,
                    {F::kKept, F::kKept}, {}, {}, {}},
        // --- The file that replaced the log at its path ---
        // sed -i, or an editor that saves a new file: a copy taken before the last token.
        HistoryCase{"ReplacedByACopyTakenBeforeTheLastToken", "", kThree, cut_at_second, kOwn,
                    kReplacement, {F::kKept, F::kGone, F::kGone}, {M::kRecordsGone},
                    {"SN," + kSecond, "SN," + kThird}, {}},
        // The copy of a log of one line, taken before the records: that line, the log's
        // first, stands where it was.
        HistoryCase{"ReplacedByACopyOfAOneLineLogTakenBeforeTheRecords", "OP,EARLIER-LINE-1\r\n",
                    kTwo,
                    [](const Written& w) {
                        return cut(w.log, 0, static_cast<size_t>(w.records[0].at));
                    },
                    kOwn, kReplacement, {F::kGone, F::kGone}, {M::kRecordsGone},
                    {"SN," + kFirst, "SN," + kSecond}, {}},
        // The copy taken before any of the records, an earlier line edited on the way.
        HistoryCase{"ReplacedByAnEditedCopyTakenBeforeTheRecords", kEarlier, kTwo,
                    [](const Written& w) {
                        return replaced(cut(w.log, 0, static_cast<size_t>(w.records[0].at)),
                                        "OP,EARLIER-LINE-1", "OP,FIXED");
                    },
                    kOwn, kReplacement, {F::kGone, F::kGone}, {M::kRecordsGone},
                    {"SN," + kFirst, "SN," + kSecond}, {}},
        // Rotated by renaming, and a new log made at the path: the records live on in the
        // rotated one.
        HistoryCase{"RotatedByRenamingAndANewLogMade", kEarlier, kTwo,
                    [](const Written&) { return std::string(); }, kOwn, kReplacement,
                    {F::kKept, F::kKept}, {}, {}, {}},
        // The copy taken before the line just before the records, the log's first line in
        // it where it was.
        HistoryCase{"ReplacedByACopyTakenBeforeTheLineBeforeTheRecords", kEarlier, kTwo,
                    [](const Written& w) { return cut(w.log, 0, w.log.find('\n') + 1); },
                    kOwn, kReplacement, {F::kGone, F::kGone}, {M::kRecordsGone},
                    {"SN," + kFirst, "SN," + kSecond}, kNoServerWords},
        // The log held only the records: a copy taken while it was empty, with a note put
        // in, and a new log with another program's line look the same.
        HistoryCase{"ReplacedByAFileWithoutTheRecordsOfALogThatHeldNothingElse", "", kTwo,
                    [](const Written&) { return std::string("OP,NOTE\r\n"); }, kOwn,
                    kReplacement, {F::kUnsure, F::kUnsure}, {M::kReplacedUnsure},
                    {"SN," + kFirst, "SN," + kSecond}, {"nothing is written again"}},
        HistoryCase{"ReplacedByAnotherFile", kEarlier, kTwo,
                    [](const Written&) { return std::string("SN,FROM-ANOTHER-FILE\r\n"); },
                    kOwn, kReplacement, {F::kKept, F::kKept}, {}, {}, {}},

        // Written over and then renamed away: it goes into the log now at the path.
        HistoryCase{"WrittenOverThenRotatedByRenaming", kEarlier, {ours("BEFORE-ROTATION1")},
                    first_written_over, kServer, kLeft, {F::kWrittenOver}, {M::kWrittenOver},
                    {"SN,BEFORE-ROTATION1"}, {}},
        // One token presented three times; an editor loaded the log before the third and
        // saved it in place with a line put at the top: the first two moved down by that
        // line, and the third's bytes stand where the second's moved to, beside the first's.
        // Identical records are no sign that the third lives on.
        HistoryCase{"ThirdOfOneSerialLostToACopyWithALineAddedAbove", kEarlier,
                    {ours(kFirst), ours(kSecond), ours(kSecond), ours(kSecond)},
                    [](const Written& w) {
                        return "OP,CHECKED BY HAND\r\n" +
                               cut(w.log, 0, static_cast<size_t>(w.records[3].at));
                    },
                    kOwn, kAtPath, {F::kMoved, F::kMoved, F::kMoved, F::kUnsure},
                    {M::kRecordsUnsure}, {"SN," + kSecond}, {"nothing is written again"}},
        // One bench personalises, the next checks the same serials: this one's two records
        // follow the other's of the same two serials, and the other's next two, appended at a
        // stale size, cover them. Each of this one's stands whole a block before, beside the
        // other, as an edit's move would leave it; the same serials from another bench are no
        // sign that these live on.
        HistoryCase{"NextBenchOfTheSameSerialsCoveredByTheFirstsNextTwo",
                    kEarlier + "SN,SAME-SERIAL-001\r\nSN,SAME-SERIAL-002\r\n",
                    {ours("SAME-SERIAL-001"), ours("SAME-SERIAL-002")},
                    [](const Written& w) {
                        return over(w.log, w.records[0].at,
                                    "SN,SAME-SERIAL-003\r\nSN,SAME-SERIAL-004\r\n");
                    },
                    kServer, kAtPath, {F::kWrittenOver, F::kWrittenOver},
                    {M::kWrittenOver, M::kWrittenOverAgain, M::kMayBeTwice},
                    {"SN,SAME-SERIAL-001", "SN,SAME-SERIAL-002"}, {"nothing is written again"}},
        // Another bench's record, of a serial that begins this one's, appended over it at a
        // stale size: that line is a whole record of its own, not a part of this one.
        HistoryCase{"ShorterSerialOfAnotherBenchWrittenOverARecordItBegins", kEarlier,
                    {ours("ABCDE")},
                    [](const Written& w) { return over(w.log, w.records[0].at, "SN,ABCD\r\n"); },
                    kServer, kAtPath, {F::kWrittenOver}, {M::kWrittenOver}, {"SN,ABCDE"},
                    {"no record of its own"}},

        // --- Long after the watch: records read back intact ten seconds or more after ---
        // An editor that held a copy since the first token saves it in place: the record in
        // the copy stands where it was, so the copy is an older one; the rest are gone.
        HistoryCase{"EditorSavedAfterTheWatchACopyLoadedAfterTheFirstToken", "", kThree,
                    cut_at_second, kOwn, kAtPath, {F::kKept, F::kGone, F::kGone},
                    {M::kRecordsGone}, {"2 of the", "SN," + kSecond, "SN," + kThird},
                    kNoServerWords, 0, 3},
        // The same with earlier records of the run let go by the read-back's size: the
        // oldest looked at stands, so nothing is said of those.
        HistoryCase{"EditorSavedAfterTheWatchAndEarlierRecordsWereLetGo", "", kThree,
                    cut_at_second, kOwn, kAtPath, {F::kKept, F::kGone, F::kGone},
                    {M::kRecordsGone}, {"SN," + kSecond, "SN," + kThird}, {}, 0, 3, 40},
        // Its copy loaded before the records: the lines before them stand where they were.
        HistoryCase{"EditorSavedAfterTheWatchACopyLoadedBeforeTheRecords", kEarlier, kTwo,
                    [](const Written& w) {
                        return cut(w.log, 0, static_cast<size_t>(w.records[0].at));
                    },
                    kOwn, kAtPath, {F::kGone, F::kGone}, {M::kRecordsGone},
                    {"SN," + kFirst, "SN," + kSecond}, {}, 0, 2},
        // A line put at the top of a copy loaded before the last token, saved after the watch
        // over a log that began with the records: the records in the copy moved with it.
        HistoryCase{"EditorSavedAfterTheWatchACopyWithALineAddedAbove", "", kThree,
                    [](const Written& w) {
                        return "OP,HEADER\r\n" + cut(w.log, 0, static_cast<size_t>(w.records[2].at));
                    },
                    kOwn, kAtPath, {F::kMoved, F::kMoved, F::kGone}, {M::kRecordsGone},
                    {"1 of the", "SN," + kThird}, {"SN," + kFirst}, 0, 3},
        // Its copy loaded before the line just before the records: the log's first line
        // stands where it was, so the copy is an older one, not an emptied log.
        HistoryCase{"EditorSavedAfterTheWatchACopyLoadedBeforeTheLineBeforeTheRecords", kEarlier,
                    kTwo, [](const Written& w) { return cut(w.log, 0, w.log.find('\n') + 1); },
                    kOwn, kAtPath, {F::kGone, F::kGone}, {M::kRecordsGone},
                    {"SN," + kFirst, "SN," + kSecond}, {"was emptied"}, 0, 2},
        HistoryCase{"EditSavedInPlaceAfterTheWatchWithTheFirstLineDeleted", kEarlier, kTwo,
                    first_line_deleted, kOwn, kAtPath, {F::kMoved, F::kMoved},
                    {M::kLogChangedInPlace}, {"nothing is written again"}, {}, 0, 2},
        // Emptied after the watch (copytruncate, `> SN.csv`), or an editor's copy loaded
        // while the log was empty saved over it: the rotation's copy holds the records, the
        // editor's does not, and nothing in the log tells which.
        HistoryCase{"EmptiedAfterTheWatch", kEarlier, kTwo,
                    [](const Written&) { return std::string(); }, kOwn, kAtPath,
                    {F::kUnsure, F::kUnsure}, {M::kRecordsUnsureCutBefore},
                    {"before 2 of the", "SN," + kFirst + ", SN," + kSecond},
                    {"written again at its end"}, 0, 2},
        HistoryCase{"RotatedByCopytruncateAfterTheWatchThenAnotherWritersLines", kEarlier, kTwo,
                    [](const Written&) { return kRotatedLines; }, kServer, kAtPath,
                    {F::kUnsure, F::kUnsure}, {M::kRecordsUnsureCutBefore},
                    {"SN," + kFirst, "SN," + kSecond}, {"written again at its end"}, 0, 2},
        // The newest not yet settled: what came between the copy and the truncation is in
        // neither file, and it is written again.
        HistoryCase{"RotatedByCopytruncateWithTheNewestRecordYoung", "", kThree,
                    [](const Written&) { return std::string(); }, kOwn, kAtPath,
                    {F::kUnsure, F::kUnsure, F::kGone}, {M::kRecordsGone, M::kRecordsUnsureCutBefore},
                    {"no longer holds 1 of the", "SN," + kThird, "before 2 of the"}, {}, 0,
                    2},
        // Records the run wrote before these were let go unread: they may be gone too.
        HistoryCase{"EmptiedAfterTheWatchWithEarlierRecordsLetGo", kEarlier, kTwo,
                    [](const Written&) { return std::string(); }, kOwn, kAtPath,
                    {F::kUnsure, F::kUnsure},
                    {M::kRecordsUnsureCutBefore, M::kEarlierNotLookedAt},
                    {"40 of this run's"}, {}, 0, 2, 40},
        // The operator deletes the oldest record looked at, long after: the line before it
        // stands where it was, so nothing before it went, and nothing is said of the records
        // let go before it.
        HistoryCase{"OldestRecordDeletedAfterTheWatchWithEarlierRecordsLetGo", kEarlier, kThree,
                    [](const Written& w) {
                        return cut(w.log, 0, static_cast<size_t>(w.records[0].at)) +
                               cut(w.log, static_cast<size_t>(w.records[1].at));
                    },
                    kOwn, kAtPath, {F::kGone, F::kMoved, F::kMoved}, {M::kRecordsGone},
                    {"SN," + kFirst}, {"may be gone too"}, 0, 3, 40},
        HistoryCase{"EmptiedWithEarlierRecordsLetGo", kEarlier, kTwo,
                    [](const Written&) { return std::string(); }, kOwn, kAtPath,
                    {F::kGone, F::kGone}, {M::kRecordsGone, M::kEarlierNotLookedAt},
                    {"2 of the", "40 of this run's"}, {}, 0, 0, 40},
        // sed -i after the watch, from a copy taken after the first token: the new file
        // holds that one where it was, and the others are written to it.
        HistoryCase{"ReplacedAfterTheWatchByACopyTakenAfterTheFirstToken", "", kThree,
                    cut_at_second, kOwn, kReplacement, {F::kKept, F::kGone, F::kGone},
                    {M::kRecordsGone}, {"SN," + kSecond, "SN," + kThird}, {}, 0, 3},
        // An editor's copy of the log taken while it was empty, renamed onto it after the
        // watch, the old file left with no name: it holds none of the records, and the log
        // held nothing but them: named as unsure, not written again.
        HistoryCase{"EditorsCopyOfTheEmptyLogRenamedOntoItAfterTheWatch", "", kTwo,
                    [](const Written&) { return std::string(); }, kOwn, kReplacement,
                    {F::kUnsure, F::kUnsure}, {M::kReplacedUnsure},
                    {"SN," + kFirst, "SN," + kSecond}, {"written again at its end"}, 0, 2},
        // Rotated by renaming after the watch, a new empty log made at the path (logrotate's
        // create): the rotated file keeps a name, and the records live on in it.
        HistoryCase{"RotatedByRenamingAfterTheWatchAndANewLogMade", "", kTwo,
                    [](const Written&) { return std::string(); }, kOwn, kRotation,
                    {F::kKept, F::kKept}, {}, {}, {"may not be in"}, 0, 2}),
    [](const ::testing::TestParamInfo<HistoryCase>& row) { return std::string(row.param.name); });

}  // namespace
