// What only the Windows builds do: the loader's bitness check, drive roots, and a log that
// other Windows programs may read and append to, but not delete, while the tool runs.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "harness.h"

namespace {

class WindowsTest : public ProcessTest {
protected:
    void TearDown() override {
        if (!link.empty()) {
            std::filesystem::remove(link);
        }
        if (!scratch.empty()) {
            ProcessTest::TearDown();
        }
    }

    // Gives `directory` a drive letter of its own, as the root of a drive; returns "M:".
    std::string map_drive(const std::string& directory) {
        const char* prefix = std::getenv("WINEPREFIX");
        EXPECT_NE(nullptr, prefix);
        for (char letter = 'm'; prefix != nullptr && letter < 'y'; ++letter) {
            std::string candidate = std::string(prefix) + "/dosdevices/" + letter + ":";
            if (!exists(candidate)) {
                std::filesystem::create_directory_symlink(directory, candidate);
                link = candidate;
                return std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":";
            }
        }
        ADD_FAILURE() << "no free drive letter";
        return "";
    }

    std::string peer(const std::vector<std::string>& args, int* status) {
        std::vector<std::string> argv{target.logPeer};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_windows_program(argv, status);
    }

    std::string link;
};

TEST_F(WindowsTest, ModuleOfTheOtherBitnessIsNotLoaded) {
    ASSERT_TRUE(exists(target.otherBitnessModule)) << target.otherBitnessModule;
    std::filesystem::copy_file(target.otherBitnessModule, bin + "/" + module_file(),
                               std::filesystem::copy_options::overwrite_existing);
    Outcome outcome = run_script("token 0 text:NEVER-CAPTURED-1\n");
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(console({kBanner, "LoadLibrary failed,ERR:0x000000C1"}), outcome.out);
    std::string bits = target.platform == "windows-x86" ? "32-bit" : "64-bit";
    EXPECT_NE(std::string::npos, outcome.err.find("loads only a " + bits + " QMSN.dll"))
        << outcome.err;
    EXPECT_TRUE(files_in(work).empty());
}

// A module beside the program that needs a DLL that is not there: not found too (0x7E), but
// the words say it is there and what it lacks, not to copy it.
TEST_F(WindowsTest, ModuleThatLacksAFileOfItsOwnIsSaidToBeThere) {
    install(bin, "none");
    std::filesystem::copy_file(target.variants + "/with_dependency/dependent_module.dll",
                               bin + "/" + module_file());
    Outcome outcome = run_script("token 0 text:NEVER-CAPTURED-1\n");
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(console({kBanner, "LoadLibrary failed,ERR:0x0000007E"}), outcome.out);
    EXPECT_EQ(console({"serial_capture: QMSN.dll: Module not found. (QMSN.dll is in " +
                       native_path(bin) + ", the program's folder, but a file it needs is "
                       "missing: reinstall the token maker's software)"}),
              outcome.err.substr(outcome.err.find(console_end()) + console_end().size()));
}

TEST_F(WindowsTest, ProgramAtDriveRootGetsADoubledSeparator) {
    std::string drive = map_drive(bin);
    Launch launch;
    launch.program = drive + "\\" + program_file();
    launch.args = {"root.csv"};
    launch.cwd = work;
    launch.script = "token 0 text:AT-THE-ROOT-0001\n";
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:AT-THE-ROOT-0001"}), outcome.out);
    // "M:\\root.csv" names the file at the root, as Windows reads a doubled separator.
    EXPECT_EQ(record("AT-THE-ROOT-0001"), read_file(bin + "/root.csv"));
}

TEST_F(WindowsTest, CurrentDirectoryAtDriveRootGetsADoubledSeparator) {
    std::string drive = map_drive(scratch);
    Launch launch;
    launch.program = "bin\\" + program_file();
    launch.before = {"cd /d " + drive + "\\"};
    launch.args = {"root.csv"};
    launch.cwd = work;
    launch.script = "token 0 text:CWD-AT-THE-ROOT\n";
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(record("CWD-AT-THE-ROOT "), read_file(scratch + "/root.csv"));
}

TEST_F(WindowsTest, LogIsSharedForReadingAndAppendingButNotDeletion) {
    std::string log = native_path(work + "/SN.csv");
    std::string read;
    std::string appended;
    std::string deleted;
    std::string renamed;
    int status = 0;
    Launch launch = program_launch("token 0 text:SHARED-LOG-00001\n");
    launch.whileIdle = [&] {
        read = peer({"read", log}, &status);
        appended = peer({"append", log, "SN,FROM-ANOTHER-PROG\r\n"}, &status);
        deleted = peer({"delete", log}, &status);
        renamed = peer({"rename", log, log + ".moved"}, &status);
    };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(record("SHARED-LOG-00001"), read);
    EXPECT_EQ("ok\r\n", appended);
    EXPECT_EQ("DeleteFile failed,ERR:0x00000020\r\n", deleted);  // ERROR_SHARING_VIOLATION
    EXPECT_EQ("MoveFile failed,ERR:0x00000020\r\n", renamed);
    EXPECT_EQ(record("SHARED-LOG-00001") + "SN,FROM-ANOTHER-PROG\r\n",
              read_file(work + "/SN.csv"));
    // Once the tool is gone, the same program may delete it.
    EXPECT_EQ("ok\r\n", peer({"delete", log}, &status));
}

// A spreadsheet that holds the log unshared: each token meanwhile is reported and held, and
// every record lands, in order, once the log is let go.
TEST_F(WindowsTest, LogHeldWithoutSharingGetsEveryRecordOnceReleased) {
    std::string release = scratch + "/release";
    FILE* holder = start_peer("hold", work + "/SN.csv", release);
    ASSERT_NE(nullptr, holder);
    Launch launch = program_launch(
        "token 0 text:WHILE-HELD-00001\ntoken 0 text:WHILE-HELD-00002\n" + pause_step() +
        "token 0 text:AFTER-RELEASE-01\n");
    int held = -1;
    launch.whilePaused = [&] {
        write_file(release, "");
        held = pclose(holder);  // the holder has closed the log once it has ended
        holder = nullptr;
    };
    Outcome outcome = run(launch);
    if (holder != nullptr) {
        write_file(release, "");
        pclose(holder);
    }
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(0, held);
    const std::string failed = "fopen failed,ERR:0x00000020";  // ERROR_SHARING_VIOLATION
    EXPECT_EQ(console({kBanner, failed, "SN:WHILE-HELD-00001", failed, "SN:WHILE-HELD-00002",
                       failed, "SN:AFTER-RELEASE-01"}),
              outcome.out);
    EXPECT_EQ(record("WHILE-HELD-00001") + record("WHILE-HELD-00002") +
                  record("AFTER-RELEASE-01"),
              read_file(work + "/SN.csv"));
}

// Ctrl+C while a record waits for another instance's turn that never ends: the ending waits
// for it a while, says why it gives up, lists the record, and the program still ends as
// Ctrl+C ends it.
TEST_F(WindowsTest, CtrlCIsNotHeldUpByARecordThatNeverFinishes) {
    std::string release = scratch + "/release";
    FILE* holder = start_peer("turn", work + "/SN.csv", release);
    ASSERT_NE(nullptr, holder);
    Launch launch =
        program_launch("token 0 text:STUCK-0000000001\n", {native_path(work + "/SN.csv")});
    launch.endings = {after_first_token(300)};
    launch.endSignal = SIGINT;
    Outcome outcome = run(launch);
    write_file(release, "");
    EXPECT_EQ(0, pclose(holder));
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:STUCK-0000000001"}), outcome.out);
    EXPECT_EQ(ready_lines(work + "/SN.csv") +
                  unanswered_list(work + "/SN.csv", {"SN,STUCK-0000000001"}),
              with_seconds_as_n(outcome.err));
    EXPECT_EQ("", read_file(work + "/SN.csv"));
    // STATUS_CONTROL_C_EXIT, as much of it as an exit status carries.
    EXPECT_TRUE(outcome.exited) << outcome.signal;
    EXPECT_EQ(0x3A, outcome.status);
}

}  // namespace
