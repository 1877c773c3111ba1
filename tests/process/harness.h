// Runs the built serial_capture as a process, beside a stand-in token module, and collects
// what an operator and the disk would see.
#ifndef SERIAL_CAPTURE_TESTS_HARNESS_H
#define SERIAL_CAPTURE_TESTS_HARNESS_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the program says first, on standard output, and once its module is ready, on standard
// error.
inline const std::string kBanner = "--- Kaplix ---";
inline const std::string kReady = "serial_capture: waiting for tokens (Ctrl+C ends)";

// The build under test, from the command line. Without an optional flag (--bridge;
// --log-peer and --other-bitness-module on Windows) main leaves out the tests that need it, by
// the names in kOptionalFlags (harness.cpp): a suite that needs the bridge has Bridge,
// SoftHsm or OpenSc in its name.
struct Target {
    std::string platform;            // linux, windows-x86, windows-x64
    std::string bin;                 // holds the program and the stand-in module
    std::string variants;            // a directory per module build that leaves an export out
    std::string otherBitnessModule;  // a module the program cannot load (Windows only)
    std::string wine;                // empty: the program runs natively
    std::string logPeer;             // a second Windows program, to open the log (Windows only)
    std::string bridge;              // holds the bridge module and its sample QMSN.conf
};
extern Target target;

bool on_windows();
std::string program_file();
// The program as installed in `directory`.
std::string program_in(const std::string& directory);
std::string module_file();
std::string console_end();
// A path as the program sees it: under Wine, on drive Z:.
std::string native_path(const std::string& path);
char native_separator();
// The code a loader failure of Windows' own would carry where the tool reports "whatever the
// last call left": any eight digits on Windows, none on Linux.
std::string last_error_code();

// What has been seen of a running program so far (harness.cpp).
struct Seen;

// A way a run ends: the moment it waits for, judged over what has been seen of the program,
// and how long after that moment the program is ended. The first of a launch's endings to
// come due ends the run.
struct Ending {
    std::function<std::optional<std::chrono::steady_clock::time_point>(const Seen&)> moment;
    int ms = 0;
    bool measuresCpu = false;  // Outcome::cpuTicks: the CPU used from the moment to the end
};
// The module has nothing left to report: the trace's last call is "idle".
Ending when_idle();
// `ms` after the console has shown `count` tokens (SN: lines).
Ending after_tokens(size_t count, int ms);
Ending after_first_token(int ms);
// The CPU of the program's process group, from the console's first showing `from`, for `ms`.
Ending cpu_for(const std::string& from, int ms);
// `ms` after a file is first seen at `path`.
Ending once_exists(const std::string& path, int ms);
// `ms` after the start, whatever has been seen.
Ending run_for(int ms);

struct Launch {
    std::string program;             // absolute, or relative to cwd
    std::vector<std::string> args;
    std::string cwd;
    std::string script;              // the module's script; empty: interactive
    std::string input;               // standard input
    // When the program is ended (see Ending); past limitS it is, and the outcome timed out.
    std::vector<Ending> endings{when_idle()};
    // Seconds. More only for a run of many durable records, which a loaded disk slows down.
    int limitS = 120;
    std::string argv0;               // Linux only: argv[0] other than `program`
    bool removeCwd = false;          // Linux only: the current directory is gone at start
    bool errOnTerminal = false;      // Linux only: standard error is a terminal, not a pipe
    int ignoredSignal = 0;           // Linux only: the program starts with it ignored (nohup)
    int signalWhenIdle = 0;          // Linux only: sent to the program once an ending is due
    std::vector<std::string> before; // Windows only: commands cmd runs first, e.g. "cd /d M:\\"
    std::function<void()> whileIdle; // runs once an ending is due, before the program is ended
    // Runs once the module waits at the script's pause_step(); the step ends after it.
    std::function<void()> whilePaused;
    // Runs once the module waits at the script's pause_again_step(), a second pause.
    std::function<void()> whilePausedAgain;
    bool closeConsoleWhilePaused = false;  // the console's reader goes away at the pause
    // At the script's first pause standard error stops being read and its pipe is filled: a
    // reader that stopped (on Windows, a console whose text the operator is selecting). It is
    // read again, without the filling, once the program is to be ended.
    bool errStopsAtPause = false;
    std::string tag;                 // tells apart the script and trace of programs run at once
    bool trace = true;               // the module writes a trace of its calls
    std::vector<std::string> env;    // more of the environment: NAME=value
    // Each runs once the console has shown that many tokens more than the one before it.
    std::vector<std::function<void()>> afterTokens;
    int atMs = 0;                    // `at` runs this long after the start
    std::function<void()> at;
    // When the time comes to end the program: 0 kills it; a signal (SIGINT, SIGTERM) is sent
    // to its process group, and the program is waited for to end by itself.
    int endSignal = 0;
    std::vector<int> moreSignals;    // sent one by one after endSignal, each signalGapMs later
    int signalGapMs = 300;
    std::vector<int> closedDescriptors;  // Linux only: the program starts without them
    long fileSizeLimit = -1;         // Linux only: >= 0 is the program's ulimit -f, in bytes
};

struct Outcome {
    std::string out;
    std::string err;
    bool exited = false;             // false: ended by the test
    int status = -1;
    int signal = 0;                  // the signal that ended it, if one did
    bool timedOut = false;
    std::vector<std::string> trace;  // the module's calls, one a line
    long cpuTicks = -1;              // CPU the program used while measured (see cpu_for)
    double cpuSeconds = 0;           // over this long
    double secondsToEnd = -1;        // from Launch::endSignal to the end, when it was sent
};

// The bytes as lower-case hex digits, as a script's hex: serial or Python's bytes.hex().
std::string hex_of(const std::string& bytes);
// How often `part` stands in `text`, overlapping or not.
size_t count_of(const std::string& text, const std::string& part);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
std::vector<std::string> lines_of(const std::string& text, const std::string& end);
// The console shows each control byte as \xHH, so that a token is always one line.
std::string console_shown(const std::string& text);
// A console transcript from its lines: each line ended as this platform's console ends it.
std::string console(const std::vector<std::string>& lines);
std::string record(const std::string& serial);
// What the program says on standard error at start: where its log is (a scratch path).
std::string log_line(const std::string& path);
// The same, then that it waits for tokens: what it says once the module is bound.
std::string ready_lines(const std::string& path);
// What a shell command writes on its standard output, and its exit status.
std::string command_output(const std::string& command, int* status);
// The banner and one SN: line per serial on the console, and one record each in the log.
void expect_captured(const Outcome& outcome, const std::string& log,
                     const std::vector<std::string>& serials);
// The CPU measured (see cpu_for) is at most 1% of one core, give or take `slack`
// ticks; prints the figure under `what`.
void expect_at_most_a_percent(const Outcome& outcome, long slack, const char* what);
// What the ending lists on standard error: the line that says these records are not in the
// log, then each as the log would have it.
std::string not_in_the_log(const std::string& log, const std::vector<std::string>& records);
// What the ending says on standard error when a call to the log has not returned: why, and
// the records (as the log would have them) it lists, the first being the one in that call.
// The seconds are "N", as with_seconds_as_n() leaves them in what the program said.
std::string unanswered_list(const std::string& log, const std::vector<std::string>& records);
std::string with_seconds_as_n(const std::string& err);
// Linux: the environment that preloads the variant `name` (tests/support/<name>.cpp) into the
// program.
std::vector<std::string> preload_env(const std::string& name);
// The same for a slow disk: each fdatasync of the program's takes `ms` more.
std::vector<std::string> slow_disk_env(unsigned ms);
// The log peer (Windows) holding `log` as `how` says (hold: unshared; turn: the instances'
// turn) until a file appears at `release`; null, with a failure added, when it did not say it
// holds it.
FILE* start_peer(const std::string& how, const std::string& log, const std::string& release);
// Runs a Windows program under Wine; its standard output and error, and its exit status.
std::string run_windows_program(const std::vector<std::string>& argv, int* status);

// A process on this machine, as /proc/<pid>/stat tells of it.
struct ProcessInfo {
    pid_t pid;
    std::string name;
    char state;  // 'Z': a zombie
    pid_t group;
    long cpuTicks;  // user and system
};
std::vector<ProcessInfo> processes();
// Whether a process whose environment holds `entry` (NAME=value) has a thread blocked writing
// to a full pipe.
bool blocked_writing_a_pipe(const std::string& entry);

// The log's promise, over the benches that wrote to it and `log`, the bytes of the log (with
// a rotated copy in front, where one was kept): every token shown (an SN: line) is in it as a
// whole line once for each time it was shown, or its serial is named on a standard error of a
// bench that showed it and, where fewer are in the log, listed there as the log would have it;
// no bench says nothing is written again while a shown record is missing; and no line is a
// piece of a shown record, or two glued, unless a bench named that line.
void expect_the_promise(const std::vector<Outcome>& benches, const std::string& log);
// A process of the test's own beside the program (a daemon, a card), in a group of its own
// (or a session of its own, for a daemon that signals its whole group), its output appended
// to `log`, ended with the tests however they end; -1, with a failure added, when it could
// not be started.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log,
            bool ownSession = false);
// Ends a process spawn started (SIGTERM, SIGKILL after 5 s), and reaps it; `pid` becomes -1.
void end_process(pid_t* pid);
// Linux: another bench's hold on the instances' turn on `log` (made if need be) until the
// descriptor returned is closed; -1, with a failure added, when it could not be taken. Not
// inherited by the program, which would then hold that turn itself.
int hold_instances_turn(const std::string& log);
// That hold let go, if it is still held; `holder` becomes -1.
void let_go_of_turn(int* holder);
// The same, `ms` after the launch's start (its `at`).
void let_go_of_turn_at(Launch* launch, int ms, int* holder);

// A fresh scratch directory per test, with `bin` (program and module) and `work` (the
// current directory) in it.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the program in `directory` with the module build `module`: "" for the normal one,
    // a variant's name, "none" for no module at all.
    void install(const std::string& directory, const std::string& module = "");
    // The program by its full path from `work`, beside its module, with `script`.
    Launch program_launch(const std::string& script = "",
                          const std::vector<std::string>& args = {});
    Outcome run(Launch launch);
    // A script step at which the module waits until the test's whilePaused has run.
    std::string pause_step(const std::string& tag = "");
    std::string pause_again_step(const std::string& tag = "");
    // Runs the programs at once, from this one thread, and collects each one's outcome.
    std::vector<Outcome> run_together(std::vector<Launch> launches);
    // Runs program_launch(script, args).
    Outcome run_script(const std::string& script, const std::vector<std::string>& args = {});
    std::vector<std::string> files_in(const std::string& directory);

    std::string scratch;
    std::string bin;
    std::string work;
};

// One platform's cases: a test whose suite's name, or whose instantiation's prefix, starts
// with "Linux" or "Windows" is left out on the other platforms (main adds them to the filter),
// so that no case reads as skipped there. TEST_F(LinuxTest, ...), TEST_F(WindowsTest, ...),
// or INSTANTIATE_TEST_SUITE_P(Windows, SomeTableTest, ...) for a table's Windows rows.
class LinuxTest : public ProcessTest {};

#endif
