// The promise under faults: every record written survives a kill at any moment, two writers
// never mix their records, a full disk is reported and outlived, a failing module is outlived.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "harness.h"

namespace {

std::string numbered(const std::string& prefix, unsigned long n) {
    std::string digits = std::to_string(n);
    return prefix + std::string(16 - prefix.size() - digits.size(), '0') + digits;
}

// The numbers of the records, in order, checking that each is whole.
std::vector<unsigned long> records_in(const std::string& log, const std::string& prefix,
                                      std::string* torn) {
    std::vector<unsigned long> numbers;
    std::regex whole("SN," + prefix + "([0-9]{" + std::to_string(16 - prefix.size()) + "})");
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find("\r\n", at);
        std::smatch match;
        std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos || !std::regex_match(line, match, whole)) {
            *torn = line;
            break;
        }
        numbers.push_back(std::stoul(match[1]));
        at = end + 2;
    }
    return numbers;
}

// What one run added to a log: `added` as it follows `before`. Checks that every line is a
// whole record of the burst, numbered from 1, or, last and unterminated, a strict prefix of
// the next one; never two records on one line. Returns the count of whole records.
size_t check_added(const std::string& before, std::string added, const std::string& prefix,
                   bool* tornAtEnd) {
    *tornAtEnd = false;
    if (!before.empty() && before.back() != '\n') {
        // The first record starts on a line of its own, in the same write.
        std::string lineEnd = "\r\n";
        size_t kept = std::min(added.size(), lineEnd.size());
        EXPECT_EQ(lineEnd.substr(0, kept), added.substr(0, kept)) << "glued onto the last line";
        added.erase(0, kept);
    }
    size_t whole = 0;
    size_t at = 0;
    while (at < added.size()) {
        size_t end = added.find("\r\n", at);
        std::string expected = record(numbered(prefix, whole + 1));
        if (end == std::string::npos) {
            std::string rest = added.substr(at);
            EXPECT_EQ(expected.substr(0, rest.size()), rest) << "not a prefix of a record";
            EXPECT_LT(rest.size(), expected.size());
            *tornAtEnd = true;
            break;
        }
        std::string line = added.substr(at, end + 2 - at);
        EXPECT_EQ(expected, line) << "record " << whole + 1;
        if (expected != line) {
            break;
        }
        ++whole;
        at = end + 2;
    }
    return whole;
}

TEST_F(ProcessTest, KillsAtRandomMomentsNeverGlueOrLoseARecord) {
    // Each kill at a random moment from the first record on, however long the start took.
    const int rounds = on_windows() ? 6 : 30;
    const int earliest = 0;
    const int latest = on_windows() ? 400 : 40;
    const std::string log = work + "/SN.csv";
    int roundsWithRecords = 0;
    int tornRounds = 0;
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> moment(earliest, latest);
    std::uniform_int_distribution<size_t> shortBy(1, 20);
    for (int round = 0; round < rounds; ++round) {
        // A few bytes short of a page boundary, so that the first records cross it; now and
        // then a record cut short, as a kill inside a write leaves one.
        std::string before = read_file(log);
        if (round % 4 == 3 && (before.empty() || before.back() == '\n')) {
            before += record(numbered("K", 1)).substr(0, shortBy(random) % 19);
            write_file(log, before);
        } else if (before.empty() || before.back() == '\n') {
            size_t page = 4096 * (1 + static_cast<size_t>(round) % 3);
            size_t target = (before.size() / page + 1) * page - shortBy(random);
            while (target < before.size() + 3) {
                target += page;
            }
            before += std::string(target - before.size() - 2, '#') + "\r\n";
            write_file(log, before);
        }
        Launch launch = program_launch("burst 0 100000000 K\n");
        launch.trace = false;
        int ms = moment(random);
        launch.endings = {after_first_token(ms)};
        Outcome outcome = run(launch);
        ASSERT_FALSE(outcome.exited) << "round " << round;

        std::string after = read_file(log);
        ASSERT_EQ(before, after.substr(0, before.size())) << "round " << round << " rewrote";
        bool torn = false;
        size_t logged = check_added(before, after.substr(before.size()), "K", &torn);
        ASSERT_FALSE(HasFailure()) << "round " << round << ", " << ms
                                   << " ms after the first token";
        tornRounds += torn ? 1 : 0;

        // The console shows every logged serial, and at most the one in flight besides.
        std::vector<std::string> shown = lines_of(outcome.out, console_end());
        if (shown.empty()) {  // ended before the banner
            EXPECT_EQ(0u, logged);
            continue;
        }
        EXPECT_EQ(kBanner, shown[0]);
        size_t tokens = shown.size() - 1;
        roundsWithRecords += logged == 0 ? 0 : 1;
        EXPECT_TRUE(tokens == logged || tokens == logged + 1)
            << "round " << round << ": " << tokens << " shown, " << logged << " logged";
        for (size_t i = 1; i < shown.size(); ++i) {
            ASSERT_EQ("SN:" + numbered("K", i), shown[i]) << "round " << round;
        }
    }
    // The kills must land in the middle of the burst, or this proves nothing.
    EXPECT_GT(roundsWithRecords, rounds / 2);
    std::printf("%d of %d kills left a record cut short\n", tornRounds, rounds);
}

TEST_F(ProcessTest, TwoInstancesAppendingToOneLogLoseNothing) {
    const unsigned long tokens = on_windows() ? 3000 : 20000;
    std::string log = native_path(work + "/shared.csv");
    std::vector<Launch> launches;
    for (const std::string tag : {"A", "B"}) {
        Launch launch =
            program_launch("burst 0 " + std::to_string(tokens) + " " + tag + "\n", {log});
        launch.tag = tag;
        // 40,000 durable records: over 100 s under ASan on a disk the other stages load.
        launch.limitS = 300;
        launches.push_back(launch);
    }
    std::vector<Outcome> outcomes = run_together(launches);
    ASSERT_FALSE(outcomes[0].timedOut);
    ASSERT_FALSE(outcomes[1].timedOut);

    std::string both = read_file(work + "/shared.csv");
    EXPECT_EQ(2 * tokens * record("A000000000000001").size(), both.size());
    for (const std::string prefix : {"A", "B"}) {
        // Each writer's records, whole and in its own order, among the other's.
        std::string own;
        for (size_t at = 0; at + 21 <= both.size(); at += 21) {
            if (both.compare(at + 3, 1, prefix) == 0) {
                own += both.substr(at, 21);
            }
        }
        std::string torn;
        std::vector<unsigned long> numbers = records_in(own, prefix, &torn);
        EXPECT_EQ("", torn);
        ASSERT_EQ(tokens, numbers.size()) << prefix;
        for (size_t i = 0; i < numbers.size(); ++i) {
            ASSERT_EQ(i + 1, numbers[i]) << prefix;
        }
    }
}

class FullDiskTest : public ProcessTest {
protected:
    void TearDown() override {
        if (!disk.empty()) {
            umount2(disk.c_str(), MNT_DETACH);
        }
        ProcessTest::TearDown();
    }
    std::string disk;
};

struct FullDiskCase {
    const char* name;
    size_t shortOfAPage;  // how far the log stands from its page's end when the disk fills
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDiskRecordTest : public FullDiskTest,
                           public ::testing::WithParamInterface<FullDiskCase> {};

// Each record that finds no room is reported and held; once there is room every record lands,
// in order, whole and once. What a write cut short by the full disk added is taken back, so
// the lines after the old bytes are exactly the records.
TEST_P(FullDiskRecordTest, EachFailedRecordIsReportedAndAllLandWithRoom) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    disk = scratch + "/disk";
    std::filesystem::create_directories(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        if (errno == EPERM) {
            disk.clear();
            GTEST_SKIP() << "this machine lets not even root mount a file system";
        }
        FAIL() << "mount: " << std::strerror(errno);
    }
    const size_t shortBy = GetParam().shortOfAPage;
    std::string earlier;
    if (shortBy > 0) {
        earlier = std::string(4096 - shortBy - 2, '#') + "\r\n";
    }
    write_file(disk + "/SN.csv", earlier);
    {
        FILE* filler = std::fopen((disk + "/filler").c_str(), "wb");
        ASSERT_NE(nullptr, filler);
        std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    Launch launch = program_launch(
        "token 0 text:NO-ROOM-00000001\ntoken 0 text:NO-ROOM-00000002\n" + pause_step() +
            "token 0 text:ROOM-AGAIN-00001\ntoken 0 text:ROOM-AGAIN-00002\n",
        {native_path(disk + "/SN.csv")});
    launch.whilePaused = [&] { std::filesystem::remove(disk + "/filler"); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    // A record fits whole in the room left, in part, or not at all. ENOSPC; under Wine
    // ERROR_DISK_FULL, and no code at all for a write the disk took only in part.
    const size_t recordSize = record("NO-ROOM-00000001").size();
    bool firstFits = shortBy >= recordSize;
    bool partly = shortBy > 0 && shortBy < recordSize;
    std::string full = on_windows() ? (partly ? "fflush failed,ERR:0x00000000"
                                              : "fflush failed,ERR:0x00000070")
                                    : "fflush failed,ERR:0x0000001C";
    std::vector<std::string> lines{kBanner, "SN:NO-ROOM-00000001"};
    if (!firstFits) {
        lines.push_back(full);
    }
    if (firstFits && on_windows()) {
        full = "fflush failed,ERR:0x00000070";  // nothing of the second fits
    }
    for (const char* line : {"SN:NO-ROOM-00000002", "", "SN:ROOM-AGAIN-00001",
                             "SN:ROOM-AGAIN-00002"}) {
        lines.push_back(line[0] != '\0' ? line : full);
    }
    EXPECT_EQ(console(lines), outcome.out);
    EXPECT_EQ(earlier + record("NO-ROOM-00000001") + record("NO-ROOM-00000002") +
                  record("ROOM-AGAIN-00001") + record("ROOM-AGAIN-00002"),
              read_file(disk + "/SN.csv"));
    std::string written = firstFits ? "1 held record written" : "2 held records written";
    EXPECT_NE(std::string::npos, outcome.err.find(written)) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskRecordTest,
    ::testing::Values(FullDiskCase{"EmptyLog", 0}, FullDiskCase{"LogSixBytesShortOfAPage", 6},
                      FullDiskCase{"LogSixteenBytesShortOfAPage", 16},
                      FullDiskCase{"LogNineteenBytesShortOfAPage", 19},
                      FullDiskCase{"LogTwentyBytesShortOfAPage", 20},
                      FullDiskCase{"LogTwentyOneBytesShortOfAPage", 21}),
    [](const ::testing::TestParamInfo<FullDiskCase>& param) { return param.param.name; });

// A wait that fails at once, for ever: heard once, then paced, costing next to no CPU.
TEST_F(ProcessTest, WaitFailingForEverIsReportedOnceAndCostsNoCore) {
    Launch launch = program_launch("token 0 text:BEFORE-FAILURES1\nwait-fails-for-ever 0x30\n");
    launch.trace = false;
    const std::string report = "WaitSlotEvent failed,ERR:0x00000030";
    launch.endings = {cpu_for(report, 3000)};
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:BEFORE-FAILURES1", report}), outcome.out);
    // Give or take the tick the count is rounded to.
    expect_at_most_a_percent(outcome, 1, "a wait failing for ever");
}

// Each run of failures is reported once; the first CKR_OK return, a token or not, ends the
// run and the next run is reported again. No failed wait replays a token.
TEST_F(ProcessTest, EachRunOfFailingWaitsIsReportedOnce) {
    // The wait after the pause returns CKR_OK with an event of another kind.
    Launch launch = program_launch("wait-fails 0x30 25\n" + pause_step() +
                                   "event 0 2\nwait-fails 0x31 25\ntoken 0 text:AFTER-FAILURES-1\n"
                                   "wait-fails 0x32 25\ntoken 0 text:AFTER-FAILURES-2\n");
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "WaitSlotEvent failed,ERR:0x00000030",
                       "WaitSlotEvent failed,ERR:0x00000031", "SN:AFTER-FAILURES-1",
                       "WaitSlotEvent failed,ERR:0x00000032", "SN:AFTER-FAILURES-2"}),
              outcome.out);
    EXPECT_EQ(record("AFTER-FAILURES-1") + record("AFTER-FAILURES-2"),
              read_file(work + "/SN.csv"));
    size_t waits = 0;
    size_t reads = 0;
    for (const std::string& call : outcome.trace) {
        waits += call == "WaitSlotEvent";
        reads += call.rfind("C_GetTokenInfo", 0) == 0;
    }
    EXPECT_EQ(25u + 1 + 25 + 1 + 25 + 1 + 1, waits);
    EXPECT_EQ(2u, reads);
}

}  // namespace
