// A log on a file system that is not the computer's own disk: a FUSE client whose server
// deletes or renames the open log, and a mount point that loses its file system while the
// tool holds the log. tests/fileserver/passthrough_fs.py plays the client; its backing
// directory is the server's disk. Each test unmounts what it mounted.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "harness.h"

namespace {

const std::string kBanner = "--- Kaplix ---";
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

struct ServerMoveCase {
    const char* name;
    // Done on the server's disk to the log; returns where its first record now is.
    std::function<std::string(const std::string& server)> move;
};

void PrintTo(const ServerMoveCase& c, std::ostream* os) { *os << c.name; }

class ServerMovedLogTest : public FuseTest,
                           public ::testing::WithParamInterface<ServerMoveCase> {};

// The client then fails fstat on the open log with ENOENT, while writes through it still
// succeed: that is a log that has left its path, and later records go to the file there.
TEST_P(ServerMovedLogTest, LaterRecordsGoToTheFileAtThePath) {
    const ServerMoveCase& c = GetParam();
    std::string server = scratch + "/server";
    std::string share = scratch + "/share";
    mount(server, share);
    std::string movedTo;
    Launch launch;
    launch.program = bin + "/" + program_file();
    launch.args = {native_path(share + "/SN.csv")};
    launch.cwd = work;
    launch.script = "token 0 text:BEFORE-THE-MOVE1\n" + pause_step() +
                    "token 0 text:AFTER-THE-MOVE01\ntoken 0 text:AFTER-THE-MOVE02\n";
    launch.whilePaused = [&] { movedTo = c.move(server); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:BEFORE-THE-MOVE1", "SN:AFTER-THE-MOVE01",
                       "SN:AFTER-THE-MOVE02"}),
              outcome.out);
    EXPECT_EQ(record("AFTER-THE-MOVE01") + record("AFTER-THE-MOVE02"),
              read_file(server + "/SN.csv"));
    if (!movedTo.empty()) {
        EXPECT_EQ(record("BEFORE-THE-MOVE1"), read_file(movedTo));
    }
    EXPECT_EQ(1u, count_of(outcome.err, "was deleted, moved or replaced; opening it again"))
        << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerMovedLogTest,
    ::testing::Values(ServerMoveCase{"Deleted",
                                     [](const std::string& server) {
                                         std::filesystem::remove(server + "/SN.csv");
                                         return std::string();
                                     }},
                      ServerMoveCase{"Renamed",
                                     [](const std::string& server) {
                                         std::filesystem::rename(server + "/SN.csv",
                                                                 server + "/rotated.csv");
                                         return server + "/rotated.csv";
                                     }}),
    [](const ::testing::TestParamInfo<ServerMoveCase>& param) { return param.param.name; });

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
    Launch launch;
    launch.program = bin + "/" + program_file();
    launch.args = {log};
    launch.cwd = work;
    launch.script = "token 0 text:BEFORE-THE-PULL1\n" + pause_step() +
                    "token 0 text:WHILE-PULLED-001\ntoken 0 text:WHILE-PULLED-002\n" +
                    pause_again_step() + "token 0 text:ANOTHER-STICK-01\n";
    launch.whilePaused = [&] { detach(mounts.back()); };
    launch.whilePausedAgain = [&] {
        underTheMount = files_in(mountPoint);
        // The pulled stick's device number is free again and goes to the next mount made:
        // that one is elsewhere, so that the stick mounted here is another file system.
        mount(scratch + "/unused", scratch + "/elsewhere");
        mount(other, mountPoint);
    };
    Outcome outcome = run(launch);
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

}  // namespace
