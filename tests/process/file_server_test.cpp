// A log that leaves its path while the tool holds it: deleted, rotated or replaced on the
// computer's own disk, deleted or renamed on a file server's disk under its FUSE client
// (tests/fileserver/passthrough_fs.py plays the client; its backing directory is the server's
// disk). And a log on a file system that is not the computer's own disk: a mount point that
// loses its file system while the tool holds the log, and a real file server: Samba's smbd on
// 127.0.0.1:445 with two smbnetfs clients, one per bench (tests/fileserver/file-server). Each
// test unmounts what it mounted; the suite ends its smbd.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "harness.h"

namespace {

const std::string kSupport = FILESERVER_SUPPORT_DIR;
const char kPython[] = "/usr/bin/python3";

// What this machine lacks for a FUSE mount; empty when it has everything.
std::string fuse_missing() {
    std::string missing;
    int status = 0;
    command_output(std::string(kPython) + " " + kSupport + "/passthrough_fs.py --check 2>&1",
                   &status);
    if (status != 0) {
        missing += "python3-fusepy";
    }
    if (!exists("/usr/bin/fusermount") && !exists("/bin/fusermount")) {
        missing += std::string(missing.empty() ? "" : ", ") + "fuse3";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        missing += std::string(missing.empty() ? "" : ", ") + "a usable /dev/fuse";
    }
    return missing.empty() ? std::string()
                           : "FUSE tests skipped: this machine lacks " + missing +
                                 " (.ci/run installs the packages)";
}

dev_t device_of(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

class FuseTest : public ProcessTest {
protected:
    static void SetUpTestSuite() {
        missing = fuse_missing();
        static bool told = false;
        if (!missing.empty() && !told) {
            std::printf("%s\n", missing.c_str());
            told = true;
        }
    }

    void SetUp() override {
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ProcessTest::SetUp();
    }

    void TearDown() override {
        if (!missing.empty()) {
            return;
        }
        for (Mount& mount : mounts) {
            detach(mount);
            end_process(&mount.pid);
        }
        ProcessTest::TearDown();
    }

    struct Mount {
        std::string at;
        pid_t pid;
    };

    // `backing` shown at `at` (both made when missing), once the mount is there.
    void mount(const std::string& backing, const std::string& at) {
        std::filesystem::create_directories(backing);
        std::filesystem::create_directories(at);
        dev_t outside = device_of(at);
        pid_t pid = spawn({kPython, kSupport + "/passthrough_fs.py", backing, at},
                          scratch + "/fuse.log");
        ASSERT_GT(pid, 1);
        mounts.push_back(Mount{at, pid});
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (device_of(at) == outside && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(outside, device_of(at)) << read_file(scratch + "/fuse.log");
    }

    // Detached at once, even while the tool holds a file in it (umount -l): the path then
    // names the mount-point folder, while the open file is still served.
    void detach(const Mount& mount) {
        int status = 0;
        command_output("fusermount -u -z '" + mount.at + "' 2>&1", &status);
    }

    static std::string missing;
    std::vector<Mount> mounts;
};

std::string FuseTest::missing;

class LinuxFuseTest : public FuseTest {};

// Where the log is when it leaves its path: on the computer's own disk, or on a file
// server's disk, written through a FUSE client.
enum class LogPlace { kOwnDisk, kServer };

struct LeftPathCase {
    const char* name;
    LogPlace place;
    // Done to `disk`/SN.csv, the log on its disk, while the tool holds it; returns where its
    // first record now is, or "" when it is gone.
    std::function<std::string(const std::string& disk)> move;
    std::string atPathBefore;  // what the path holds once the move is done
};

void PrintTo(const LeftPathCase& c, std::ostream* os) { *os << c.name; }

class LogLeftItsPathTest : public FuseTest, public ::testing::WithParamInterface<LeftPathCase> {
protected:
    // Only a log on the server needs the FUSE client.
    void SetUp() override {
        if (GetParam().place == LogPlace::kServer) {
            FuseTest::SetUp();
        } else {
            ProcessTest::SetUp();
        }
    }

    void TearDown() override {
        if (GetParam().place == LogPlace::kServer) {
            FuseTest::TearDown();
        } else {
            ProcessTest::TearDown();
        }
    }
};

// A log deleted, rotated or replaced while the tool holds it is followed: later records go to
// the file at the path, made anew when nothing is there, never into the one that has left it.
// A FUSE client fails fstat on an open log its server deleted or renamed (ENOENT), while
// writes through it still succeed.
TEST_P(LogLeftItsPathTest, LaterRecordsGoToTheFileAtThePath) {
    const LeftPathCase& c = GetParam();
    std::string disk = work;
    std::vector<std::string> args;  // on the own disk: SN.csv in the current directory
    if (c.place == LogPlace::kServer) {
        disk = scratch + "/server";
        std::string share = scratch + "/share";
        ASSERT_NO_FATAL_FAILURE(mount(disk, share));
        args = {native_path(share + "/SN.csv")};
    }
    std::string movedTo;
    Launch launch = program_launch("token 0 text:BEFORE-THE-MOVE1\n" + pause_step() +
                                   "token 0 text:AFTER-THE-MOVE01\ntoken 0 text:AFTER-THE-MOVE02\n",
                                   args);
    launch.whilePaused = [&] { movedTo = c.move(disk); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:BEFORE-THE-MOVE1", "SN:AFTER-THE-MOVE01",
                       "SN:AFTER-THE-MOVE02"}),
              outcome.out);
    EXPECT_EQ(c.atPathBefore + record("AFTER-THE-MOVE01") + record("AFTER-THE-MOVE02"),
              read_file(disk + "/SN.csv"));
    if (!movedTo.empty()) {
        EXPECT_EQ(record("BEFORE-THE-MOVE1"), read_file(movedTo));
    }
    EXPECT_EQ(1u, count_of(outcome.err, "was deleted, moved or replaced; opening it again"))
        << outcome.err;
}

std::string deleted(const std::string& disk) {
    std::filesystem::remove(disk + "/SN.csv");
    return "";
}

std::string renamed(const std::string& disk) {
    std::filesystem::rename(disk + "/SN.csv", disk + "/rotated.csv");
    return disk + "/rotated.csv";
}

// Linux only: Windows refuses to rename or delete the log while the tool holds it.
INSTANTIATE_TEST_SUITE_P(
    Linux, LogLeftItsPathTest,
    ::testing::Values(
        LeftPathCase{"Deleted", LogPlace::kOwnDisk, deleted, ""},
        // `mv SN.csv rotated.csv`: the path is gone, the file lives on under another name.
        LeftPathCase{"Rotated", LogPlace::kOwnDisk, renamed, ""},
        // A new file moved onto the path while the old one keeps another link.
        LeftPathCase{"ReplacedWhileTheOldKeepsALink", LogPlace::kOwnDisk,
                     [](const std::string& disk) {
                         std::filesystem::create_hard_link(disk + "/SN.csv", disk + "/old.csv");
                         write_file(disk + "/new.csv", "SN,FROM-ANOTHER-FILE\r\n");
                         std::filesystem::rename(disk + "/new.csv", disk + "/SN.csv");
                         return disk + "/old.csv";
                     },
                     "SN,FROM-ANOTHER-FILE\r\n"}),
    [](const ::testing::TestParamInfo<LeftPathCase>& param) { return param.param.name; });

// Done on the server's disk, the program under Wine too: the client is Linux's.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLeftItsPathTest,
    ::testing::Values(LeftPathCase{"DeletedOnTheServer", LogPlace::kServer, deleted, ""},
                      LeftPathCase{"RenamedOnTheServer", LogPlace::kServer, renamed, ""}),
    [](const ::testing::TestParamInfo<LeftPathCase>& param) { return param.param.name; });

// Records the read-back finds gone are written again with the next one, in one write however
// many they are: a kill while that write is on its way leaves all of it in the log or none,
// never a piece of a record. Here the file server lost the end of 30 records' write (more
// than the Windows C runtime's 512-byte stream buffer), and the program is killed while the
// server holds the write that carries them again.
TEST_F(FuseTest, RecordsWrittenAgainTogetherLandWholeThoughKilledInTheirWrite) {
    std::string server = scratch + "/server";
    std::string share = scratch + "/share";
    mount(server, share);
    std::vector<std::string> serials;
    std::string script;
    for (int i = 1; i <= 30; ++i) {
        std::string number = std::to_string(i);
        serials.push_back("BATCH-REC-" + std::string(6 - number.size(), '0') + number);
        script += "token 0 text:" + serials.back() + "\n";
    }
    const std::string kAfter = "AFTER-THE-LOSS01";
    Launch launch = program_launch(script + pause_step() + "token 0 text:" + kAfter + "\n",
                                   {native_path(share + "/SN.csv")});
    // Through the client, so that its cache holds what the server has.
    const size_t kKept = 9;
    launch.whilePaused = [&] {
        write_file(share + "/SN.csv", read_file(share + "/SN.csv").substr(0, kKept));
        write_file(server + "/.stall-writes", "3");
    };
    launch.endings = {once_exists(server + "/.write-waiting", 500)};
    Outcome outcome = run(launch);
    std::filesystem::remove(server + "/.stall-writes");
    ASSERT_FALSE(outcome.timedOut);
    ASSERT_FALSE(outcome.exited) << outcome.err;
    std::string again = record(serials.front()).substr(0, kKept) + "\r\n";
    for (const std::string& serial : serials) {
        again += record(serial);
    }
    EXPECT_EQ(again + record(kAfter), read_file(server + "/SN.csv")) << outcome.err;
}

// A client that held its write lands it seconds later, at the offset it had: over this
// bench's record, while the bench is idle. The watch reads the record back until no such
// write can come, finds it gone and writes it again at once. Here the other client is this
// test, through a FUSE client of its own, its write held 6 s.
TEST_F(FuseTest, RecordWrittenOverLateWhileTheBenchIsIdleIsWrittenAgain) {
    std::string server = scratch + "/server";
    std::string share = scratch + "/share";
    std::string otherShare = scratch + "/other-share";
    mount(server, share);
    mount(server, otherShare);
    const std::string kEarlier = "OP,EARLIER-LINE-1\r\n";
    const std::string kOurs = "ON-AN-IDLE-BENCH";
    const std::string kOther = "OTHER-BENCH-0007";
    write_file(server + "/SN.csv", kEarlier);
    std::string landed = scratch + "/landed";
    std::thread stale;
    Launch launch = program_launch("token 0 text:" + kOurs + "\n" + pause_step(),
                                   {native_path(share + "/SN.csv")});
    launch.whilePaused = [&] {
        write_file(server + "/.stall-writes", "6");
        stale = std::thread([&] {
            int fd = open((otherShare + "/SN.csv").c_str(), O_WRONLY);
            std::string over = record(kOther);
            ssize_t wrote = fd >= 0 ? pwrite(fd, over.data(), over.size(),
                                             static_cast<off_t>(kEarlier.size()))
                                    : -1;
            if (fd >= 0) {
                close(fd);
            }
            std::filesystem::remove(server + "/.stall-writes");
            write_file(landed, std::to_string(wrote));
        });
    };
    launch.endings = {once_exists(landed, 2500)};
    Outcome outcome = run(launch);
    if (stale.joinable()) {
        stale.join();
    }
    ASSERT_FALSE(outcome.timedOut);
    ASSERT_EQ(std::to_string(record(kOther).size()), read_file(landed));
    EXPECT_EQ(kEarlier + record(kOther) + record(kOurs), read_file(server + "/SN.csv"))
        << outcome.err;
    // Under Wine the FUSE client is a local drive: what is said is said of this computer's
    // own disk.
    std::string said = on_windows() ? "a record was written over (by another program, or an edit "
                                      "saved in place), and is written again at its end"
                                    : "a record was written over by another writer of this log, "
                                      "and is written again at its end";
    EXPECT_EQ(1u, count_of(outcome.err, said)) << outcome.err;
}

// A record found written over joins the held ones at once: when the write that carries it
// again never returns, the ending lists it with the newest, though it is in no whole record
// in the log. The write is answered ten seconds on, long after the list: the kernel lets no
// program end inside a write its file system has not answered. Linux only: under Wine such a
// write keeps the ending from the console too.
TEST_F(LinuxFuseTest, RecordWrittenOverIsListedWhenItsWriteAgainDoesNotReturn) {
    std::string server = scratch + "/server";
    std::string share = scratch + "/share";
    mount(server, share);
    std::string log = native_path(share + "/SN.csv");
    Launch launch = program_launch("token 0 text:WRITTEN-OVER-001\n" + pause_step() +
                                       "token 0 text:NEVER-WRITTEN-01\n",
                                   {log});
    launch.whilePaused = [&] {
        write_file(server + "/SN.csv", record("OTHER-BENCH-0006"));
        write_file(server + "/.stall-writes", "10");
    };
    launch.endings = {after_tokens(2, 300)};
    launch.endSignal = SIGINT;
    Outcome outcome = run(launch);
    std::filesystem::remove(server + "/.stall-writes");
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_NE(std::string::npos,
              with_seconds_as_n(outcome.err)
                  .find(unanswered_list(log, {"SN,WRITTEN-OVER-001", "SN,NEVER-WRITTEN-01"})))
        << outcome.err;
}

// The ending reads a share's recent records back too, every second until its time is up: a
// late write over the last record, landing two seconds after it, is found and the record
// written again; what it could not watch for ten seconds it names. Linux only: under Wine
// the FUSE client is a local drive, where no client writes late.
TEST_F(LinuxFuseTest, EndingWatchesItsLastRecordsOnAShareAndNamesWhatItCouldNotWatchLongEnough) {
    std::string server = scratch + "/server";
    std::string share = scratch + "/share";
    std::string otherShare = scratch + "/other-share";
    mount(server, share);
    mount(server, otherShare);
    const std::string kEarlier = "OP,EARLIER-LINE-1\r\n";
    const std::string kOurs = "LAST-BEFORE-END1";
    const std::string kOther = "OTHER-BENCH-0008";
    write_file(server + "/SN.csv", kEarlier);
    std::thread stale;
    std::string log = share + "/SN.csv";
    Launch launch = program_launch("token 0 text:" + kOurs + "\n" + pause_step(), {log});
    launch.whilePaused = [&] {
        write_file(server + "/.stall-writes", "2");
        stale = std::thread([&] {
            int fd = open((otherShare + "/SN.csv").c_str(), O_WRONLY);
            std::string over = record(kOther);
            if (fd >= 0) {
                ssize_t wrote = pwrite(fd, over.data(), over.size(),
                                       static_cast<off_t>(kEarlier.size()));
                (void)wrote;
                close(fd);
            }
            std::filesystem::remove(server + "/.stall-writes");
        });
    };
    launch.endings = {after_tokens(1, 300)};
    launch.endSignal = SIGINT;
    Outcome outcome = run(launch);
    if (stale.joinable()) {
        stale.join();
    }
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(kEarlier + record(kOther) + record(kOurs), read_file(server + "/SN.csv"))
        << outcome.err;
    EXPECT_EQ(1u, count_of(outcome.err, "a record was written over by another writer of this log, "
                                        "and is written again at its end"))
        << outcome.err;
    EXPECT_NE(std::string::npos,
              outcome.err.find("serial_capture: " + log +
                               ": the records below were written in the last 10 seconds, and a "
                               "file server's client could still write over them; the ending "
                               "could not watch them that long: check that the log holds "
                               "them:\n" +
                               "SN," + kOurs + "\n"))
        << outcome.err;
}

// A stick pulled from its fixed mount point, a share unmounted: the path then names the empty
// mount-point folder on the computer's own disk. No log is made there, where it would be
// hidden once the stick is back; the records are held until something is mounted there
// again. Linux only: under Wine every Linux mount is one drive.
TEST_F(LinuxFuseTest, LogNeverLandsUnderAMountPointThatLostItsFileSystem) {
    std::string stick = scratch + "/stick";
    std::string other = scratch + "/other-stick";
    std::string mountPoint = scratch + "/media";
    mount(stick, mountPoint);
    std::string log = mountPoint + "/SN.csv";
    std::vector<std::string> underTheMount;
    Launch launch = program_launch("token 0 text:BEFORE-THE-PULL1\n" + pause_step() +
                                   "token 0 text:WHILE-PULLED-001\n"
                                   "token 0 text:WHILE-PULLED-002\n" +
                                   pause_again_step() + "token 0 text:ANOTHER-STICK-01\n",
                                   {log});
    // The pulled stick's file system lives on, detached, while this folder of it is open, and
    // keeps its device number: the stick mounted here next is another file system whatever
    // else mounts and unmounts on this machine meanwhile (the kernel would give a freed number
    // to the next mount it makes, perhaps the other stick's).
    int pulledStick = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(pulledStick, 0);
    launch.whilePaused = [&] { detach(mounts.back()); };
    launch.whilePausedAgain = [&] {
        underTheMount = files_in(mountPoint);
        mount(other, mountPoint);
    };
    Outcome outcome = run(launch);
    close(pulledStick);
    ASSERT_FALSE(outcome.timedOut);
    std::string failed = "fopen failed,ERR:0x0000007B";  // ENOMEDIUM
    EXPECT_EQ(console({kBanner, "SN:BEFORE-THE-PULL1", "SN:WHILE-PULLED-001", failed,
                       "SN:WHILE-PULLED-002", failed, "SN:ANOTHER-STICK-01"}),
              outcome.out);
    EXPECT_TRUE(underTheMount.empty()) << underTheMount.front();
    EXPECT_EQ(record("BEFORE-THE-PULL1"), read_file(stick + "/SN.csv"));
    EXPECT_EQ(record("WHILE-PULLED-001") + record("WHILE-PULLED-002") +
                  record("ANOTHER-STICK-01"),
              read_file(other + "/SN.csv"));
    EXPECT_EQ(2u, count_of(outcome.err, log + ": the log's disk or share is no longer mounted "
                                              "at its folder"))
        << outcome.err;
    EXPECT_EQ(1u, count_of(outcome.err, log + " is now on another disk or share than at start"))
        << outcome.err;
    EXPECT_EQ(1u, count_of(outcome.err, "2 held records written to " + log)) << outcome.err;
}

// --- A real file server -------------------------------------------------------------------

bool port_445_listens() { return count_of(read_file("/proc/net/tcp"), ":01BD 00000000:0000 0A") > 0; }

bool wait_until(const std::function<bool()>& done, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// smbd serving one share, and two benches, each with a smbnetfs mount of its own.
class LinuxFileServerTest : public ProcessTest {
protected:
    static void SetUpTestSuite() {
        int status = 0;
        std::string lacks = command_output(kSupport + "/file-server check 2>&1", &status);
        if (status != 0) {
            missing = "file server tests skipped: " + lacks.substr(0, lacks.find('\n')) +
                      " (.ci/run installs samba, smbnetfs, fuse3)";
            std::printf("%s\n", missing.c_str());
            return;
        }
        serverDir = (std::filesystem::temp_directory_path() / "sc-smb-XXXXXX").string();
        if (mkdtemp(&serverDir[0]) == nullptr) {
            missing = "file server tests: no scratch directory";
            return;
        }
        start_server();
        for (int bench = 0; bench < 2 && missing.empty(); ++bench) {
            std::string name = "bench" + std::to_string(bench + 1);
            clients[bench] = spawn({kSupport + "/file-server", "client", serverDir + "/" + name,
                                    mount_of(bench)},
                                   serverDir + "/" + name + ".log");
            if (!wait_until([&] { return std::filesystem::is_directory(share_of(bench)); }, 20)) {
                missing = "file server tests: smbnetfs did not mount the share: " +
                          read_file(serverDir + "/" + name + ".log");
            }
        }
    }

    static void TearDownTestSuite() {
        for (int bench = 0; bench < 2; ++bench) {
            if (clients[bench] > 1) {
                int status = 0;
                command_output("fusermount -u -z '" + mount_of(bench) + "' 2>&1", &status);
            }
            end_process(&clients[bench]);
        }
        end_process(&server);
        if (!serverDir.empty()) {
            std::filesystem::remove_all(serverDir);
        }
    }

    static std::string mount_of(int bench) {
        return serverDir + "/mount" + std::to_string(bench + 1);
    }
    // The share as bench `bench` sees it.
    static std::string share_of(int bench) { return mount_of(bench) + "/127.0.0.1/logs"; }
    // The share as the server's disk holds it.
    static std::string served() { return serverDir + "/share"; }

    static void start_server() {
        server = spawn({kSupport + "/file-server", "serve", serverDir + "/smb", served()},
                       serverDir + "/smbd.log", true);
        if (!wait_until(port_445_listens, 20)) {
            missing = "file server tests: smbd did not listen: " + read_file(serverDir + "/smbd.log");
        }
    }

    static void stop_server() {
        end_process(&server);
        wait_until([] { return !port_445_listens(); }, 10);
    }

    void SetUp() override {
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ProcessTest::SetUp();
        logName = std::string("SN-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv";
    }

    void TearDown() override {
        if (!missing.empty()) {
            return;
        }
        if (server <= 1) {
            start_server();  // a test that restarted it and failed half-way
        }
        ProcessTest::TearDown();
    }

    // A bench at its pace: a token every 40 ms or so, serials `prefix` and a number.
    Launch bench(int number, const std::string& prefix, int tokens) {
        Launch launch = program_launch("", {share_of(number) + "/" + logName});
        launch.tag = std::to_string(number);
        for (int i = 1; i <= tokens; ++i) {
            char serial[17];
            std::snprintf(serial, sizeof serial, "%s%0*d", prefix.c_str(),
                          static_cast<int>(16 - prefix.size()), i);
            launch.script += "slow-wait-fails 40000 0\ntoken 0 text:" + std::string(serial) + "\n";
        }
        launch.endSignal = SIGTERM;
        return launch;
    }

    static std::string missing;
    static std::string serverDir;
    static pid_t server;
    static pid_t clients[2];
    std::string logName;
};

std::string LinuxFileServerTest::missing;
std::string LinuxFileServerTest::serverDir;
pid_t LinuxFileServerTest::server = -1;
pid_t LinuxFileServerTest::clients[2] = {-1, -1};

// The locks bind only inside one smbnetfs mount, and smbnetfs appends at its cached size: a
// bench writes over the other's last record now and then. Each such record is found at the
// next one and written again, so that every serial is in the log, whole, exactly once.
TEST_F(LinuxFileServerTest, TwoBenchesAtABenchsPaceEachSerialOnceWhole) {
    const int kTokens = 100;
    std::vector<Outcome> outcomes =
        run_together({bench(0, "BENCH-ONE-", kTokens), bench(1, "BENCH-TWO-", kTokens)});
    std::multiset<std::string> lines;
    for (const std::string& line : lines_of(read_file(served() + "/" + logName), "\r\n")) {
        lines.insert(line);
    }
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_FALSE(outcomes[i].timedOut);
        EXPECT_EQ(SIGTERM, outcomes[i].signal) << outcomes[i].err;
        EXPECT_EQ(kTokens + 1, static_cast<int>(lines_of(outcomes[i].out, "\n").size()));
    }
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(lines.size(), distinct.size()) << "a record is in the log more than once";
    EXPECT_EQ(static_cast<size_t>(2 * kTokens), lines.size());
    for (const char* prefix : {"BENCH-ONE-", "BENCH-TWO-"}) {
        for (int i = 1; i <= kTokens; ++i) {
            char serial[17];
            std::snprintf(serial, sizeof serial, "%s%06d", prefix, i);
            EXPECT_EQ(1u, lines.count("SN," + std::string(serial))) << serial;
        }
    }
    std::printf("two benches through smbnetfs: %zu of %d records in the log; written over and "
                "written again: %zu and %zu times\n",
                lines.size(), 2 * kTokens, count_of(outcomes[0].err, "written over"),
                count_of(outcomes[1].err, "written over"));
}

// One bench personalises, the next checks: both present the same serials, the checking
// bench five tokens behind. A record the other bench's stale append covers has an identical
// one earlier in the log, which is no sign that it lives on: each presentation is in the log,
// or its serial is named and listed. (Started at the same moment, the two would write each
// serial at once, and a stale client's write of the very same bytes over the other's leaves
// the file exactly as one bench alone leaves it: no reader of the log can tell; program.md.)
TEST_F(LinuxFileServerTest, TwoBenchesPresentingTheSameSerialsKeepEachPresentation) {
    const int kTokens = 100;
    Launch checking = bench(1, "SAME-ON-BOTH-", kTokens);
    checking.script = "slow-wait-fails 200000 0\n" + checking.script;
    std::vector<Outcome> outcomes = run_together({bench(0, "SAME-ON-BOTH-", kTokens), checking});
    for (const Outcome& outcome : outcomes) {
        ASSERT_FALSE(outcome.timedOut);
        EXPECT_EQ(kTokens + 1, static_cast<int>(lines_of(outcome.out, "\n").size()));
    }
    std::string log = read_file(served() + "/" + logName);
    expect_the_promise(outcomes, log);
    std::printf("two benches through smbnetfs, the same serials: %zu of %d records in the log\n",
                count_of(log, "\r\nSN,SAME-ON-BOTH-") + (log.rfind("SN,SAME-ON-BOTH-", 0) == 0),
                2 * kTokens);
}

// Deleted on the server's disk while a bench holds it: later records go to the file at the
// path, made anew. smbnetfs refuses to make it for a second or so; the records meanwhile are
// held and then written, in order.
TEST_F(LinuxFileServerTest, LogDeletedOnTheServerIsFollowed) {
    const int kTokens = 50;
    Launch launch = bench(0, "DELETED-", kTokens);
    launch.script = "token 0 text:BEFORE-DELETION1\n" + pause_step(launch.tag) + launch.script;
    launch.whilePaused = [&] { std::filesystem::remove(served() + "/" + logName); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    std::string expected;
    for (int i = 1; i <= kTokens; ++i) {
        char serial[17];
        std::snprintf(serial, sizeof serial, "DELETED-%08d", i);
        expected += record(serial);
    }
    EXPECT_EQ(expected, read_file(served() + "/" + logName)) << outcome.out << outcome.err;
    EXPECT_EQ(1u, count_of(outcome.err, "was deleted, moved or replaced; opening it again"))
        << outcome.err;
}

// smbd stopped and started again while a bench runs: the records meanwhile are held, then
// written, in order; nothing is lost.
TEST_F(LinuxFileServerTest, ServerStoppedAndStartedLosesNothing) {
    Launch launch = bench(0, "AWAY-", 2);
    launch.script = "token 0 text:BEFORE-THE-STOP1\n" + pause_step(launch.tag) + launch.script +
                    pause_again_step(launch.tag) + "token 0 text:AFTER-THE-START1\n";
    launch.whilePaused = [&] { stop_server(); };
    launch.whilePausedAgain = [&] {
        start_server();
        // smbnetfs finds the server again by itself within a second or two.
        wait_until(
            [&] {
                std::error_code ignored;
                return std::filesystem::exists(share_of(0) + "/" + logName, ignored);
            },
            20);
    };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(record("BEFORE-THE-STOP1") + record("AWAY-00000000001") +
                  record("AWAY-00000000002") + record("AFTER-THE-START1"),
              read_file(served() + "/" + logName))
        << outcome.out << outcome.err;
}

}  // namespace
