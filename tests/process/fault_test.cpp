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

const std::string kBanner = "--- Kaplix ---";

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

TEST_F(ProcessTest, KillsAtRandomMomentsNeverTearARecord) {
    // Wine takes a few hundred milliseconds to start a program; Linux a few.
    const int rounds = on_windows() ? 6 : 25;
    const int earliest = on_windows() ? 600 : 5;
    const int latest = on_windows() ? 2500 : 150;
    int roundsWithRecords = 0;
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> moment(earliest, latest);
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove(work + "/SN.csv");
        Launch launch;
        launch.program = bin + "/" + program_file();
        launch.cwd = work;
        launch.script = "burst 0 100000000 K\n";
        launch.trace = false;
        launch.runForMs = moment(random);
        Outcome outcome = run(launch);
        ASSERT_FALSE(outcome.exited) << "round " << round;

        std::string torn;
        std::vector<unsigned long> logged = records_in(read_file(work + "/SN.csv"), "K", &torn);
        EXPECT_EQ("", torn) << "round " << round << " after " << launch.runForMs << " ms";
        for (size_t i = 0; i < logged.size(); ++i) {
            ASSERT_EQ(i + 1, logged[i]) << "round " << round;
        }
        // The console shows every logged serial, and at most the one in flight besides.
        std::vector<std::string> shown = lines_of(outcome.out, console_end());
        if (shown.empty()) {  // ended before the banner
            EXPECT_TRUE(logged.empty());
            continue;
        }
        EXPECT_EQ(kBanner, shown[0]);
        size_t tokens = shown.size() - 1;
        roundsWithRecords += logged.empty() ? 0 : 1;
        EXPECT_TRUE(tokens == logged.size() || tokens == logged.size() + 1)
            << "round " << round << ": " << tokens << " shown, " << logged.size() << " logged";
        for (size_t i = 1; i < shown.size(); ++i) {
            ASSERT_EQ("SN:" + numbered("K", i), shown[i]) << "round " << round;
        }
    }
    // Most kills must land in the middle of the burst, or this proves nothing.
    EXPECT_GT(roundsWithRecords, rounds / 2);
}

TEST_F(ProcessTest, TwoInstancesAppendingToOneLogLoseNothing) {
    const unsigned long tokens = on_windows() ? 3000 : 20000;
    std::string log = native_path(work + "/shared.csv");
    Outcome outcomes[2];
    std::thread runners[2];
    for (int i = 0; i < 2; ++i) {
        runners[i] = std::thread([&, i] {
            Launch launch;
            launch.program = bin + "/" + program_file();
            launch.args = {log};
            launch.cwd = work;
            launch.tag = i == 0 ? "A" : "B";
            launch.script = "burst 0 " + std::to_string(tokens) + " " + launch.tag + "\n";
            outcomes[i] = run(launch);
        });
    }
    for (std::thread& runner : runners) {
        runner.join();
    }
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

TEST_F(FullDiskTest, EachFailedRecordIsReportedAndLoggingResumesWithRoom) {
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
    write_file(disk + "/SN.csv", "");
    {
        FILE* filler = std::fopen((disk + "/filler").c_str(), "wb");
        ASSERT_NE(nullptr, filler);
        std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    std::string go = scratch + "/go";
    Launch launch;
    launch.program = bin + "/" + program_file();
    launch.args = {native_path(disk + "/SN.csv")};
    launch.cwd = work;
    launch.script = "token 0 text:NO-ROOM-00000001\ntoken 0 text:NO-ROOM-00000002\n"
                    "pause-until " + native_path(go) + "\n"
                    "token 0 text:ROOM-AGAIN-00001\ntoken 0 text:ROOM-AGAIN-00002\n";
    launch.whilePaused = [&] {
        std::filesystem::remove(disk + "/filler");
        write_file(go, "");
    };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    // ENOSPC, or ERROR_DISK_FULL.
    std::string full = "fflush failed,ERR:0x" + std::string(on_windows() ? "00000070" : "0000001C");
    EXPECT_EQ(console({kBanner, "SN:NO-ROOM-00000001", full, "SN:NO-ROOM-00000002", full,
                       "SN:ROOM-AGAIN-00001", "SN:ROOM-AGAIN-00002"}),
              outcome.out);
    EXPECT_EQ(record("ROOM-AGAIN-00001") + record("ROOM-AGAIN-00002"),
              read_file(disk + "/SN.csv"));
}

TEST_F(ProcessTest, ModuleWhoseWaitKeepsFailingIsOutlived) {
    Outcome outcome = run_script(
        "token 0 text:BEFORE-FAILURES1\nwait-fails 0x30 20000\ntoken 0 text:AFTER-FAILURES-1\n");
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:BEFORE-FAILURES1", "SN:AFTER-FAILURES-1"}), outcome.out);
    EXPECT_EQ(record("BEFORE-FAILURES1") + record("AFTER-FAILURES-1"),
              read_file(work + "/SN.csv"));
    size_t waits = 0;
    size_t reads = 0;
    for (const std::string& call : outcome.trace) {
        waits += call == "WaitSlotEvent";
        reads += call.rfind("C_GetTokenInfo", 0) == 0;
    }
    EXPECT_EQ(20003u, waits);
    EXPECT_EQ(2u, reads);  // no failed wait replayed a token
}

}  // namespace
