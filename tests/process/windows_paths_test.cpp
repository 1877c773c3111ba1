// Windows paths as benches have them: folders and names in any letters, device names, a colon,
// the forms Windows opens somewhere other than they read, and a log deleted from the server's
// side (here, from Linux under Wine) while the tool runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "harness.h"

namespace {

// Wine names Linux files in the locale's character set: UTF-8, whatever the caller has.
const std::string kLocale = "LC_ALL=C.UTF-8";

// UTF-8 as a program writes it to a redirected standard error under Wine's ANSI code page,
// 1252: Latin-1's letters and a few more as themselves, any other as "?" (never a look-alike).
std::string in_cp1252(const std::string& utf8) {
    struct Extra {
        unsigned point;
        char byte;
    };
    const Extra extras[] = {{0x20AC, '\x80'}, {0x160, '\x8A'}, {0x152, '\x8C'}, {0x17D, '\x8E'},
                            {0x161, '\x9A'},  {0x153, '\x9C'}, {0x17E, '\x9E'}, {0x178, '\x9F'}};
    std::string text;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned point = length == 1 ? lead : lead & (0x7Fu >> length);
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        i += length;
        char byte = '?';
        if (point < 0x80 || (point >= 0xA0 && point <= 0xFF)) {
            byte = static_cast<char>(point);
        }
        for (const Extra& extra : extras) {
            byte = extra.point == point ? extra.byte : byte;
        }
        text += byte;
    }
    return text;
}

// The log line, in cp1252, and the line that says the program is ready.
std::string ready_lines_cp1252(const std::string& path) {
    return in_cp1252("serial_capture: log " + path) + "\r\n" + kReady + "\r\n";
}

// Windows behaviour: the name keeps these cases to the Windows builds.
class WindowsPathsTest : public ProcessTest {
protected:
    void TearDown() override {
        for (const auto& [link, target] : links) {
            std::filesystem::remove(link);
            if (!target.empty()) {
                std::filesystem::create_symlink(target, link);
            }
        }
        if (master >= 0) {
            close(master);
        }
        if (slave >= 0) {
            close(slave);
        }
        if (!scratch.empty()) {
            ProcessTest::TearDown();
        }
    }

    std::string dosdevices() {
        const char* prefix = std::getenv("WINEPREFIX");
        EXPECT_NE(nullptr, prefix);
        return prefix != nullptr ? std::string(prefix) + "/dosdevices/" : std::string();
    }

    // Points the prefix's `name` (a drive "m:", a port "com1") at `target` for this test.
    void map(const std::string& name, const std::string& target) {
        std::string link = dosdevices() + name;
        std::error_code error;
        std::string before = std::filesystem::read_symlink(link, error).string();
        links.emplace_back(link, before);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
    }

    // A free drive letter for `directory`; returns "M:".
    std::string map_drive(const std::string& directory) {
        for (char letter = 'm'; letter < 'y'; ++letter) {
            if (!exists(dosdevices() + letter + ":")) {
                map(std::string(1, letter) + ":", directory);
                return std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":";
            }
        }
        ADD_FAILURE() << "no free drive letter";
        return "";
    }

    // COM1 as a pseudo-terminal whose other end the test reads.
    void map_com1_to_a_terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0) << std::strerror(errno);
        ASSERT_EQ(0, grantpt(master));
        ASSERT_EQ(0, unlockpt(master));
        std::string name = ptsname(master);
        // Held open here too, raw, so that nothing written is lost or changed when Wine lets go.
        slave = open(name.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0) << std::strerror(errno);
        struct termios raw;
        ASSERT_EQ(0, tcgetattr(slave, &raw));
        cfmakeraw(&raw);
        ASSERT_EQ(0, tcsetattr(slave, TCSANOW, &raw));
        fcntl(master, F_SETFL, O_NONBLOCK);
        map("com1", name);
    }

    std::string read_terminal() {
        std::string bytes;
        char buffer[4096];
        for (int quiet = 0; quiet < 20;) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<size_t>(n));
                quiet = 0;
            } else {
                ++quiet;
                usleep(10000);
            }
        }
        return bytes;
    }

    Launch launch_in(const std::string& folder, const std::vector<std::string>& args,
                     const std::string& script) {
        install(folder);
        Launch launch = program_launch(script, args);
        launch.program = program_in(folder);
        launch.env = {kLocale};
        return launch;
    }

    std::vector<std::pair<std::string, std::string>> links;  // link, what it named before
    int master = -1;
    int slave = -1;
};

struct LetterCase {
    const char* name;
    std::string program;   // the program's folder under the scratch directory
    std::string cwd;       // the current folder under it; empty: `work`
    bool relativeStart;    // started by a relative name from the current folder
    std::string log;       // the argument; "@" starts an absolute one under the scratch directory
    std::string landsAt;   // where the log must be, under the scratch directory
    std::string lookalike; // a folder whose best-fit name the log must not go into
};

void PrintTo(const LetterCase& c, std::ostream* os) { *os << c.name; }

class LetterTest : public WindowsPathsTest, public ::testing::WithParamInterface<LetterCase> {};

// The log is at exactly the path given, whatever its letters; standard error names it.
TEST_P(LetterTest, LogIsAtExactlyThePathGiven) {
    const LetterCase& c = GetParam();
    std::string folder = scratch + "/" + c.program;
    std::string cwd = c.cwd.empty() ? work : scratch + "/" + c.cwd;
    std::filesystem::create_directories(cwd);
    std::filesystem::create_directories(std::filesystem::path(scratch + "/" + c.landsAt).parent_path());
    if (!c.lookalike.empty()) {
        std::filesystem::create_directories(scratch + "/" + c.lookalike);
    }
    std::string arg = c.log;
    if (arg[0] == '@') {
        arg = native_path(scratch + "/" + arg.substr(1));
    }
    Launch launch = launch_in(folder, {arg}, "token 0 text:ANY-LETTER-00001\n");
    launch.cwd = cwd;
    if (c.relativeStart) {
        launch.program = std::filesystem::relative(folder, cwd).string() + "/" + program_file();
    }
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:ANY-LETTER-00001"}), outcome.out);
    EXPECT_EQ(record("ANY-LETTER-00001"), read_file(scratch + "/" + c.landsAt));
    EXPECT_EQ(ready_lines_cp1252(native_path(scratch + "/" + c.landsAt)), outcome.err);
    if (!c.lookalike.empty()) {
        EXPECT_TRUE(files_in(scratch + "/" + c.lookalike).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LetterTest,
    ::testing::Values(
        LetterCase{"GreekProgramFolder", "Ωμέγα", "", false, "SN.csv", "Ωμέγα/SN.csv", ""},
        LetterCase{"CjkProgramFolder", "日本語", "", false, "SN.csv", "日本語/SN.csv", ""},
        LetterCase{"PolishProgramFolder", "Łódź", "", false, "zmiana.csv", "Łódź/zmiana.csv", ""},
        LetterCase{"Cp1252ProgramFolder", "Café Größe", "", false, "Übung.csv",
                   "Café Größe/Übung.csv", ""},
        LetterCase{"PolishAbsoluteName", "bin", "", false, "@logs/Zażółć.csv", "logs/Zażółć.csv",
                   ""},
        LetterCase{"GreekFolderBesideItsLookalike", "bin", "", false, "@Ωmega/SN.csv",
                   "Ωmega/SN.csv", "Omega"},
        LetterCase{"RelativeStartInGreekFolder", "bin", "Ελληνικά", true, "日本.csv",
                   "Ελληνικά/日本.csv", ""},
        LetterCase{"RelativeStartCjkSubfolder", "bin", "작업", true, "Łódź\\SN.csv",
                   "작업/Łódź/SN.csv", ""}),
    [](const ::testing::TestParamInfo<LetterCase>& param) { return param.param.name; });

// What a terminal showed, without its own controls and the carriage returns it adds; a
// cursor moved right stands for the blanks it passes over.
std::string terminal_text(const std::string& shown) {
    std::string text;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\x1b' && i + 1 < shown.size() && shown[i + 1] == '[') {
            size_t start = i + 2;
            i = start;
            while (i < shown.size() && !std::isalpha(static_cast<unsigned char>(shown[i]))) {
                ++i;
            }
            if (i < shown.size() && shown[i] == 'C') {
                text.append(static_cast<size_t>(std::max(1, std::atoi(shown.c_str() + start))), ' ');
            }
        } else if (shown[i] == '\x1b' && i + 1 < shown.size() && shown[i + 1] == ']') {
            while (i < shown.size() && shown[i] != '\a') {
                ++i;
            }
        } else if (shown[i] != '\r') {
            text += shown[i];
        }
    }
    return text;
}

struct TerminalRun {
    std::string text;     // as terminal_text gives it
    bool answered = false;
    int status = -1;      // the shell's exit status; -1 when it was ended
};

// Runs `command` through sh on a pseudo-terminal of its own, as an operator's console, and
// types Enter there once the terminal shows `prompt` (when not empty), and again each second
// while it runs on: Wine's console may not have asked the terminal yet when the first one
// comes. Ended after two minutes, with its whole session, should it never end by itself.
TerminalRun run_on_a_terminal(const std::string& command, const std::string& prompt) {
    TerminalRun run;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return run;
    }
    std::string slaveName = ptsname(master);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(master);
        return run;
    }
    if (pid == 0) {
        setsid();
        int slave = open(slaveName.c_str(), O_RDWR);
        if (slave < 0) {
            _exit(126);
        }
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto nextEnter = std::chrono::steady_clock::now();
    int waited = 0;
    bool ended = false;
    while (!ended) {
        struct pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                shown.append(buffer, static_cast<size_t>(n));
            }
        }
        if (!prompt.empty() && std::chrono::steady_clock::now() >= nextEnter &&
            terminal_text(shown).find(prompt) != std::string::npos) {
            run.answered = write(master, "\r", 1) == 1 || run.answered;
            nextEnter = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        ended = waitpid(pid, &waited, WNOHANG) == pid;
        if (!ended && std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "still running after two minutes: " << terminal_text(shown);
            kill(-pid, SIGKILL);
            waitpid(pid, &waited, 0);
            ended = true;
            waited = -1;
        }
    }
    // What is left to read once the shell has gone.
    struct pollfd ready = {master, POLLIN, 0};
    char buffer[4096];
    ssize_t n = 0;
    while (poll(&ready, 1, 50) > 0 && (n = read(master, buffer, sizeof buffer)) > 0) {
        shown.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    run.text = terminal_text(shown);
    run.status = waited >= 0 && WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
    return run;
}

const std::string kPressEnter = "serial_capture: press Enter to close this window";

// On a console the name is written as it is (WriteConsoleW): a pseudo-terminal gives the
// program a console under Wine, which shows it in UTF-8.
TEST_F(WindowsPathsTest, ConsoleShowsTheNameAsItIs) {
    std::string folder = scratch + "/Ωμέγα 日本";
    install(folder, "none");  // the tool ends after the log line
    std::string command = "cd '" + work + "' && " + kLocale + " " + target.wine + " '" +
                          program_in(folder) + "' 'Zażółć.csv'";
    TerminalRun run = run_on_a_terminal(command, kPressEnter);
    EXPECT_NE(std::string::npos,
              run.text.find("serial_capture: log " + native_path(folder + "/Zażółć.csv") + "\n"))
        << run.text;
    EXPECT_NE(std::string::npos, run.text.find("LoadLibrary failed,ERR:0x0000007E")) << run.text;
}

struct WaitCase {
    const char* name;
    std::string how;  // "{wine}" and "{program}", started so
    bool ownConsole;  // the program alone on its console, as Wine gives it to the 32-bit build
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class ConsoleWaitTest : public WindowsPathsTest, public ::testing::WithParamInterface<WaitCase> {};

// A program that ends by itself in a console of its own waits for Enter, so that its window
// does not close before what it said can be read; with another process on its console (a
// command prompt) or its input redirected, it ends at once. Under Wine the 32-bit build's
// console started by "wine program" holds that program alone; the 64-bit build's holds
// Wine's start.exe too, as a command prompt would.
TEST_P(ConsoleWaitTest, WaitsForEnterOnlyInAConsoleOfItsOwn) {
    const WaitCase& c = GetParam();
    install(bin, "none");  // ends at once: LoadLibrary failed
    std::string how = c.how;
    how.replace(how.find("{wine}"), 6, target.wine);
    how.replace(how.find("{program}"), 9, "'" + program_in(bin) + "' SN.csv");
    bool waits = c.ownConsole && target.platform == "windows-x86";
    TerminalRun run = run_on_a_terminal("cd '" + work + "' && " + how, kPressEnter);
    EXPECT_EQ(1, run.status) << run.text;
    EXPECT_NE(std::string::npos, run.text.find("LoadLibrary failed,ERR:0x0000007E")) << run.text;
    EXPECT_EQ(waits, run.answered) << run.text;
    EXPECT_EQ(waits ? 1u : 0u, count_of(run.text, kPressEnter)) << run.text;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ConsoleWaitTest,
    ::testing::Values(
        WaitCase{"StartedByWine", "{wine} {program}", true},
        WaitCase{"FromACommandPrompt", "{wine} cmd /c {program}", false},
        WaitCase{"InputRedirected", "{wine} {program} </dev/null", false}),
    [](const ::testing::TestParamInfo<WaitCase>& param) { return param.param.name; });

// Devices take a log's records and keep none: refused as a log that cannot be opened, every
// record held, nothing sent to the device.
TEST_F(WindowsPathsTest, DeviceNamesAreNoLog) {
    map_com1_to_a_terminal();
    // The mapping works: what a program writes to COM1 reaches the terminal.
    int status = 0;
    run_windows_program({"cmd", "/c", "echo reaches-the-port>COM1"}, &status);
    ASSERT_NE(std::string::npos, read_terminal().find("reaches-the-port"));

    for (const std::string& name : {std::string("COM1"), std::string("com1.txt"),
                                    native_path(work) + "\\Com1.csv", std::string("AUX"),
                                    std::string("NUL"), native_path(work) + "\\nul.csv"}) {
        Launch launch = launch_in(bin, {name}, "token 0 text:NOT-FOR-A-PORT-1\n"
                                               "token 0 text:NOT-FOR-A-PORT-2\n");
        Outcome outcome = run(launch);
        ASSERT_FALSE(outcome.timedOut) << name;
        const std::string failed = "fopen failed,ERR:0x000004B0";  // ERROR_BAD_DEVICE
        EXPECT_EQ(console({kBanner, failed, "SN:NOT-FOR-A-PORT-1", failed, "SN:NOT-FOR-A-PORT-2",
                           failed}),
                  outcome.out)
            << name;
        EXPECT_EQ(3u, count_of(outcome.err, "not a file on a disk")) << outcome.err;
        EXPECT_EQ(0u, count_of(outcome.err, "held record")) << outcome.err;
        EXPECT_EQ("", read_terminal()) << name;
        EXPECT_EQ((std::vector<std::string>{"QMSN.dll", program_file()}), files_in(bin)) << name;
        EXPECT_TRUE(files_in(work).empty()) << name;
    }
}

// A colon other than a drive letter's would put the records in a stream of another file.
TEST_F(WindowsPathsTest, ColonThatMakesAStreamIsRefused) {
    install(bin, "none");  // refused before the module is looked for
    for (const std::string& name : {std::string("shift 10:30.csv"),
                                    native_path(work) + "\\day:SN.csv",
                                    native_path(work) + "\\SN.csv:hidden"}) {
        Outcome outcome = run_script("token 0 text:NEVER-CAPTURED-1\n", {name});
        ASSERT_TRUE(outcome.exited) << name;
        EXPECT_EQ(1, outcome.status) << name;
        EXPECT_EQ(console({kBanner, "log path refused,ERR:0x0000007B"}), outcome.out) << name;
        ASSERT_EQ(1u, lines_of(outcome.err, "\r\n").size()) << outcome.err;
        EXPECT_NE(std::string::npos, outcome.err.find("hidden stream of another file"))
            << outcome.err;
        EXPECT_EQ(std::vector<std::string>{program_file()}, files_in(bin)) << name;
        EXPECT_TRUE(files_in(work).empty()) << name;
    }
}

struct FullPathCase {
    const char* name;
    bool fromDrive;     // started from M:\work through cmd; otherwise by its full path
    std::string arg;    // "M:" stands for the scratch directory: the mapped drive, or its path
    std::string shown;  // the full path on standard error, the same way
    std::string file;   // where the log lands, under the scratch directory
};

void PrintTo(const FullPathCase& c, std::ostream* os) { *os << c.name; }

class FullPathTest : public WindowsPathsTest, public ::testing::WithParamInterface<FullPathCase> {};

std::string with_drive(std::string text, const std::string& drive) {
    for (size_t at = text.find("M:"); at != std::string::npos; at = text.find("M:", at + 2)) {
        text.replace(at, 2, drive);
    }
    return text;
}

// The log line names the folder Windows really opens.
TEST_P(FullPathTest, LogLineShowsWhereWindowsOpens) {
    const FullPathCase& c = GetParam();
    // cmd would take a trailing blank off an argument; the drive is needed only through it.
    std::string drive = c.fromDrive ? map_drive(scratch) : native_path(scratch);
    Launch launch = launch_in(bin, {with_drive(c.arg, drive)}, "token 0 text:WHERE-REALLY-001\n");
    if (c.fromDrive) {
        launch.program = "../bin/" + program_file();
        launch.before = {"cd /d " + drive + "\\work"};
    }
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(record("WHERE-REALLY-001"), read_file(scratch + "/" + c.file));
    EXPECT_EQ(ready_lines_cp1252(with_drive(c.shown, drive)), outcome.err);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FullPathTest,
    ::testing::Values(FullPathCase{"TrailingDot", false, "M:\\work\\dot.csv.",
                                   "M:\\work\\dot.csv", "work/dot.csv"},
                      FullPathCase{"TrailingSpace", false, "M:\\work\\space.csv ",
                                   "M:\\work\\space.csv", "work/space.csv"},
                      FullPathCase{"DotDot", false, "M:\\bin\\..\\work\\up.csv",
                                   "M:\\work\\up.csv", "work/up.csv"},
                      FullPathCase{"DriveRelative", true, "M:drive.csv", "M:\\work\\drive.csv",
                                   "work/drive.csv"},
                      FullPathCase{"RootRelative", true, "\\root.csv", "M:\\root.csv",
                                   "root.csv"},
                      // "/" is a separator to Windows: at the current drive's root, not in the
                      // current folder.
                      FullPathCase{"RootRelativeBySlash", true, "/slash.csv", "M:\\slash.csv",
                                   "slash.csv"},
                      FullPathCase{"DriveBySlashes", false, "M:/work/slashes.csv",
                                   "M:\\work\\slashes.csv", "work/slashes.csv"},
                      // A device path by slashes is normalised, its ".." too, as "\\?\"
                      // alone is not.
                      FullPathCase{"DevicePathBySlashes", false, "//?/M:/bin/../work/device.csv",
                                   "\\\\?\\M:\\work\\device.csv", "work/device.csv"}),
    [](const ::testing::TestParamInfo<FullPathCase>& param) { return param.param.name; });

struct AsGivenCase {
    const char* name;
    std::string folder;   // the current folder; "M:" is the scratch directory's drive
    std::string line;     // the command line as a launcher gives it; "{program}" the file name
    std::string shown;    // the full path on standard error
    std::string file;     // where the log lands, under the scratch directory
};

void PrintTo(const AsGivenCase& c, std::ostream* os) { *os << c.name; }

class AsGivenTest : public WindowsPathsTest, public ::testing::WithParamInterface<AsGivenCase> {};

// Started with the command line exactly as a launcher writes it, the program reads its own
// path, and the log's, as Windows does.
TEST_P(AsGivenTest, LogLandsWhereWindowsOpensIt) {
    const AsGivenCase& c = GetParam();
    std::string drive = map_drive(scratch);
    std::filesystem::create_directories(std::filesystem::path(scratch + "/" + c.file).parent_path());
    std::string line = with_drive(c.line, drive);
    line.replace(line.find("{program}"), 9, program_file());
    Launch launch = launch_in(bin, {with_drive(c.folder, drive), line},
                              "token 0 text:AS-GIVEN-0000001\n");
    launch.program =
        (std::filesystem::path(target.logPeer).parent_path() / "launch_as_given.exe").string();
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:AS-GIVEN-0000001"}), outcome.out);
    EXPECT_EQ(record("AS-GIVEN-0000001"), read_file(scratch + "/" + c.file));
    EXPECT_EQ(ready_lines_cp1252(with_drive(c.shown, drive)), outcome.err);
    EXPECT_FALSE(exists(scratch + "/shift.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, AsGivenTest,
    ::testing::Values(
        // Beside the program, not at the drive's root.
        AsGivenCase{"ProgramByForwardSlashes", "M:\\work", "M:/bin/{program} shift.csv",
                    "M:\\bin\\shift.csv", "bin/shift.csv"},
        AsGivenCase{"ProgramInItsDrivesCurrentFolder", "M:\\bin", "M:{program} shift.csv",
                    "M:\\bin\\shift.csv", "bin/shift.csv"},
        // Rooted, not beside the program.
        AsGivenCase{"LogAtTheDrivesRootBySlash", "M:\\work", "M:\\bin\\{program} /logs/SN.csv",
                    "M:\\logs\\SN.csv", "logs/SN.csv"}),
    [](const ::testing::TestParamInfo<AsGivenCase>& param) { return param.param.name; });

// A share named with forward slashes is a share, not a folder beside the program.
TEST_F(WindowsPathsTest, ShareBySlashesIsAShare) {
    Launch launch = launch_in(bin, {"//no-such-server/share/SN.csv"},
                              "token 0 text:NOT-ON-A-SHARE-1\n");
    std::vector<std::string> binBefore = files_in(bin);
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(0u, outcome.err.find("serial_capture: log \\\\no-such-server\\share\\SN.csv\r\n"))
        << outcome.err;
    EXPECT_EQ(binBefore, files_in(bin));
    EXPECT_TRUE(files_in(work).empty());
}

struct ServerCase {
    const char* name;
    std::function<void(const std::string& folder)> change;  // from the Linux side, mid-run
    std::string afterwards;  // what `folder`/SN.csv holds in the end ("-": no such file)
    const char* failed;      // the report for each record after the change; empty: none
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class ServerSideTest : public WindowsPathsTest, public ::testing::WithParamInterface<ServerCase> {};

// What a file server does to a log the share mode protects only locally. No record goes into
// a deleted file or a file no longer at the path.
TEST_P(ServerSideTest, LogChangedOnTheServerIsOpenedAgain) {
    const ServerCase& c = GetParam();
    std::string folder = scratch + "/share";
    std::filesystem::create_directories(folder);
    Launch launch = launch_in(bin, {native_path(folder + "/SN.csv")},
                              "token 0 text:BEFORE-CHANGE-01\n" + pause_step() +
                                  "token 0 text:AFTER-CHANGE-001\ntoken 0 text:AFTER-CHANGE-002\n");
    launch.whilePaused = [&] { c.change(folder); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    std::vector<std::string> lines{kBanner, "SN:BEFORE-CHANGE-01", "SN:AFTER-CHANGE-001"};
    if (*c.failed != '\0') {
        lines.push_back(c.failed);
    }
    lines.push_back("SN:AFTER-CHANGE-002");
    if (*c.failed != '\0') {
        lines.push_back(c.failed);
    }
    EXPECT_EQ(console(lines), outcome.out);
    if (c.afterwards == "-") {
        EXPECT_FALSE(exists(folder + "/SN.csv"));
    } else {
        EXPECT_EQ(c.afterwards, read_file(folder + "/SN.csv"));
    }
    EXPECT_EQ(1u, count_of(outcome.err, "opening it again")) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ServerSideTest,
    ::testing::Values(
        ServerCase{"Deleted",
                   [](const std::string& folder) { std::filesystem::remove(folder + "/SN.csv"); },
                   record("AFTER-CHANGE-001") + record("AFTER-CHANGE-002"), ""},
        ServerCase{"ReplacedByAnotherFile",
                   [](const std::string& folder) {
                       write_file(folder + "/other", record("ANOTHER-FILE-001"));
                       std::filesystem::rename(folder + "/other", folder + "/SN.csv");
                   },
                   record("ANOTHER-FILE-001") + record("AFTER-CHANGE-001") +
                       record("AFTER-CHANGE-002"),
                   ""},
        // ERROR_PATH_NOT_FOUND: the records are held, not written into the deleted file.
        ServerCase{"FolderDeleted",
                   [](const std::string& folder) { std::filesystem::remove_all(folder); }, "-",
                   "fopen failed,ERR:0x00000003"}),
    [](const ::testing::TestParamInfo<ServerCase>& param) { return param.param.name; });

}  // namespace
