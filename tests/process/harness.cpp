#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "record_turn.h"

extern char** environ;

Target target;

bool on_windows() { return target.platform != "linux"; }
std::string program_file() { return on_windows() ? "serial_capture.exe" : "serial_capture"; }
std::string program_in(const std::string& directory) { return directory + "/" + program_file(); }
std::string module_file() { return on_windows() ? "QMSN.dll" : "libQMSN.so"; }
std::string console_end() { return on_windows() ? "\r\n" : "\n"; }
char native_separator() { return on_windows() ? '\\' : '/'; }
std::string last_error_code() { return on_windows() ? "????????" : "00000000"; }

std::string native_path(const std::string& path) {
    if (!on_windows()) {
        return path;
    }
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> lines_of(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t next = text.find(end, at);
        if (next == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

std::string console(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + console_end();
    }
    return text;
}

std::string record(const std::string& serial) { return "SN," + serial + "\r\n"; }

std::string log_line(const std::string& path) {
    return console({"serial_capture: log " + native_path(path)});
}

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes) {
        unsigned byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string ready_lines(const std::string& path) {
    return log_line(path) + console({kReady});
}

std::string not_in_the_log(const std::string& log, const std::vector<std::string>& records) {
    std::vector<std::string> lines{"serial_capture: " + std::to_string(records.size()) +
                                   (records.size() == 1 ? " record is" : " records are") +
                                   " not in " + native_path(log) +
                                   "; here as the log would have " +
                                   (records.size() == 1 ? "it:" : "them:")};
    lines.insert(lines.end(), records.begin(), records.end());
    return console(lines);
}

std::string unanswered_list(const std::string& log, const std::vector<std::string>& records) {
    return console({"serial_capture: the log has not answered for N seconds; ending without "
                    "waiting for it (the first record below was being written)"}) +
           not_in_the_log(log, records);
}

std::vector<std::string> preload_env(const std::string& name) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string library = target.variants + "/" + name + "/lib" + name + ".so";
    return {"LD_PRELOAD=" + std::filesystem::absolute(library).string(),
            // The sanitizers' runtime need not come first here.
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                ":verify_asan_link_order=0"};
}

std::vector<std::string> slow_disk_env(unsigned ms) {
    std::vector<std::string> env = preload_env("slow_fdatasync");
    env.push_back("SLOW_FDATASYNC_MS=" + std::to_string(ms));
    return env;
}

std::string with_seconds_as_n(const std::string& err) {
    return std::regex_replace(err,
                              std::regex("has not answered (a read-back )?for [0-9]+ seconds?"),
                              "has not answered $1for N seconds");
}

FILE* start_peer(const std::string& how, const std::string& log, const std::string& release) {
    std::string command = target.wine + " '" + target.logPeer + "' " + how + " '" +
                          native_path(log) + "' '" + native_path(release) + "'";
    FILE* holder = popen(command.c_str(), "r");
    if (holder == nullptr) {
        ADD_FAILURE() << "popen: " << command;
        return nullptr;
    }
    char line[64] = {};
    if (std::fgets(line, sizeof line, holder) == nullptr || std::string(line) != "holding\r\n") {
        ADD_FAILURE() << how << ": the peer said \"" << line << "\"";
        write_file(release, "");
        pclose(holder);
        return nullptr;
    }
    return holder;
}

std::string run_windows_program(const std::vector<std::string>& argv, int* status) {
    // Paths here are the tests' own scratch paths: no quotes or blanks to escape.
    std::string command = target.wine;
    for (const std::string& arg : argv) {
        command += " '" + arg + "'";
    }
    return command_output(command + " 2>&1", status);
}

std::string command_output(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n = 0;
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    int result = pipe != nullptr ? pclose(pipe) : -1;
    *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

void expect_at_most_a_percent(const Outcome& outcome, long slack, const char* what) {
    ASSERT_GE(outcome.cpuTicks, 0) << "CPU was not measured";
    double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    EXPECT_LE(static_cast<double>(outcome.cpuTicks),
              0.01 * outcome.cpuSeconds * ticksPerSecond + static_cast<double>(slack))
        << outcome.cpuTicks << " ticks in " << outcome.cpuSeconds << " s";
    std::printf("%s: %ld ticks in %.1f s\n", what, outcome.cpuTicks, outcome.cpuSeconds);
}

void expect_captured(const Outcome& outcome, const std::string& log,
                     const std::vector<std::string>& serials) {
    std::vector<std::string> lines{kBanner};
    std::string records;
    for (const std::string& serial : serials) {
        lines.push_back("SN:" + serial);
        records += record(serial);
    }
    EXPECT_EQ(console(lines), outcome.out);
    EXPECT_EQ(records, read_file(log));
}

void ProcessTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sc-test-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    scratch = pattern;
    bin = scratch + "/bin";
    work = scratch + "/work";
    std::filesystem::create_directories(work);
    install(bin);
}

void ProcessTest::TearDown() {
    if (!HasFailure()) {
        std::filesystem::remove_all(scratch);
    } else {
        std::fprintf(stderr, "scratch kept: %s\n", scratch.c_str());
    }
}

void ProcessTest::install(const std::string& directory, const std::string& module) {
    namespace fs = std::filesystem;
    fs::create_directories(directory);
    const auto overwrite = fs::copy_options::overwrite_existing;
    fs::copy_file(program_in(target.bin), program_in(directory), overwrite);
    fs::remove(directory + "/" + module_file());
    if (module == "none") {
        return;
    }
    std::string from = module.empty() ? target.bin : target.variants + "/" + module;
    fs::copy_file(from + "/" + module_file(), directory + "/" + module_file(), overwrite);
}

std::vector<std::string> ProcessTest::files_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Launch ProcessTest::program_launch(const std::string& script,
                                   const std::vector<std::string>& args) {
    Launch launch;
    launch.program = program_in(bin);
    launch.args = args;
    launch.cwd = work;
    launch.script = script;
    return launch;
}

Outcome ProcessTest::run_script(const std::string& script, const std::vector<std::string>& args) {
    return run(program_launch(script, args));
}

std::vector<ProcessInfo> processes() {
    std::vector<ProcessInfo> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
        std::string stat = read_file("/proc/" + name + "/stat");
        size_t open = stat.find('(');
        size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) {
            continue;  // gone meanwhile
        }
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> field;
        for (std::string word; fields >> word;) {
            field.push_back(word);
        }
        // After the name: state, ppid, pgrp, ... utime is the 12th, stime the 13th.
        if (field.size() > 12) {
            found.push_back({static_cast<pid_t>(std::stol(name)),
                             stat.substr(open + 1, close - open - 1), field[0][0],
                             static_cast<pid_t>(std::stol(field[2])),
                             std::stol(field[11]) + std::stol(field[12])});
        }
    }
    return found;
}

bool blocked_writing_a_pipe(const std::string& entry) {
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string env = read_file(process.path().string() + "/environ");
        if (env.find(entry + '\0') == std::string::npos) {
            continue;
        }
        std::error_code gone;
        for (const auto& task :
             std::filesystem::directory_iterator(process.path() / "task", gone)) {
            // anon_pipe_write, or pipe_write in older kernels
            if (read_file(task.path().string() + "/wchan").find("pipe_write") !=
                std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// The console shows each control byte as \xHH, so that a token is always one line.
std::string console_shown(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    for (char c : text) {
        unsigned byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            line += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
        } else {
            line += c;
        }
    }
    return line;
}

void expect_the_promise(const std::vector<Outcome>& benches, const std::string& log) {
    // How often each serial was shown, and by which benches.
    std::map<std::string, size_t> shown;
    std::map<std::string, std::set<size_t>> shownBy;
    for (size_t bench = 0; bench < benches.size(); ++bench) {
        for (const std::string& line : lines_of(benches[bench].out, console_end())) {
            if (line.rfind("SN:", 0) == 0) {
                ++shown[line.substr(3)];
                shownBy[line.substr(3)].insert(bench);
            }
        }
    }
    std::map<std::string, size_t> whole;
    std::vector<std::string> lines = lines_of(log, "\r\n");
    for (const std::string& line : lines) {
        if (line.rfind("SN,", 0) == 0 && shown.count(line.substr(3)) > 0) {
            ++whole[line.substr(3)];
        }
    }
    auto named = [&](const std::string& serial) {
        for (size_t bench : shownBy[serial]) {
            if (benches[bench].err.find(serial) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    auto listed = [&](const std::string& serial) {
        for (size_t bench : shownBy[serial]) {
            for (const std::string& line : lines_of(benches[bench].err, console_end())) {
                if (line == "SN," + serial) {
                    return true;
                }
            }
        }
        return false;
    };
    bool missing = false;
    for (const auto& [serial, times] : shown) {
        size_t in = whole[serial];
        missing = missing || in < times;
        if (in > times) {
            EXPECT_TRUE(named(serial)) << "SN," << serial << " is in the log " << in
                                       << " times, shown " << times << " times, and never named";
        } else if (in < times) {
            EXPECT_TRUE(named(serial) && listed(serial))
                << "SN," << serial << " is in the log " << in << " times, shown " << times
                << " times, and " << (named(serial) ? "not listed at the ending" : "never named");
        }
    }
    for (size_t bench = 0; bench < benches.size(); ++bench) {
        if (missing) {
            EXPECT_EQ(std::string::npos, benches[bench].err.find("nothing is written again"))
                << "bench " << bench + 1 << " says nothing is written again, and a shown record "
                << "is missing:\n" << benches[bench].err;
        }
    }
    for (const std::string& line : lines) {
        bool piece = false;
        // Only a line that begins as a record does, or holds one, can be a piece of one.
        bool maybe = line.rfind("S", 0) == 0 || line.find("SN,") != std::string::npos;
        for (const auto& shownSerial : maybe ? shown : std::map<std::string, size_t>{}) {
            std::string full = "SN," + shownSerial.first;
            piece = piece || (!line.empty() && line.size() < full.size() &&
                              full.compare(0, line.size(), line) == 0) ||
                    (line != full && line.find(full) != std::string::npos);
        }
        // Named as a piece, with its bytes, on a line of its own: a record's whole name on
        // standard error holds every front piece of it, and says nothing of the line.
        const std::string asPiece = " and is no record of its own: " + console_shown(line);
        bool said = false;
        for (const Outcome& bench : benches) {
            for (const std::string& words : lines_of(bench.err, console_end())) {
                said = said || (words.size() >= asPiece.size() &&
                                words.compare(words.size() - asPiece.size(), asPiece.size(),
                                              asPiece) == 0);
            }
        }
        EXPECT_TRUE(!piece || said) << "the log holds \"" << line
                                    << "\", a piece of a record or two glued, and no bench "
                                    << "named it";
    }
    if (::testing::Test::HasFailure()) {
        for (size_t bench = 0; bench < benches.size(); ++bench) {
            std::printf("bench %zu's standard error:\n%s", bench + 1, benches[bench].err.c_str());
        }
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// How a process is started, besides its command line.
struct ProcessStart {
    std::vector<std::string> argv;
    std::string file;                // what is run: argv[0] when empty
    std::vector<std::string> env;    // empty: the tests' own
    std::string cwd;                 // empty: the tests' own
    bool removeCwd = false;          // the current directory is removed once it is entered
    int ignoredSignal = 0;
    int deathSignal = SIGKILL;       // what it gets when the tests end
    bool ownSession = false;         // a session of its own, not only a group
    std::vector<int> closedFds;      // closed once 0-2 are in place
    long fileSizeLimit = -1;         // >= 0: its RLIMIT_FSIZE, in bytes
    int fds[3] = {-1, -1, -1};       // its standard input, output and error
};

// CPU ticks of every process in the group: under Wine the program may run as a child of the
// process started.
long group_cpu_ticks(pid_t group) {
    long ticks = 0;
    for (const ProcessInfo& process : processes()) {
        ticks += process.group == group ? process.cpuTicks : 0;
    }
    return ticks;
}

void close_fd(int* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// Starts a process in a group of its own; -1, with a failure added, when it could not.
// Everything the child needs is made before the fork: between fork and exec it only calls
// what is safe there.
pid_t fork_exec(ProcessStart how) {
    std::vector<char*> argv;
    for (std::string& arg : how.argv) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& entry : how.env) {
        env.push_back(&entry[0]);
    }
    env.push_back(nullptr);
    char** envp = how.env.empty() ? environ : env.data();
    const char* file = how.file.empty() ? argv[0] : how.file.c_str();
    const char* cwd = how.cwd.empty() ? nullptr : how.cwd.c_str();
    struct rlimit fileSize = {static_cast<rlim_t>(how.fileSizeLimit),
                              static_cast<rlim_t>(how.fileSizeLimit)};
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // Ended with the tests however they end (a timeout kills them outright): a program
        // left waiting for tokens, or a daemon, would outlive every run. The tests fork from
        // their one thread, which lives as long as they do.
        if (prctl(PR_SET_PDEATHSIG, how.deathSignal) != 0 || getppid() != parent) {
            _exit(125);
        }
        if (how.ownSession) {
            setsid();
        } else {
            setpgid(0, 0);
        }
        if (how.ignoredSignal > 0) {
            signal(how.ignoredSignal, SIG_IGN);  // kept across exec, as nohup relies on
        }
        if (cwd != nullptr && (chdir(cwd) != 0 || (how.removeCwd && rmdir(cwd) != 0))) {
            _exit(126);
        }
        // dup2 clears close-on-exec on the copies; the originals close at exec.
        for (int fd = 0; fd < 3; ++fd) {
            if (dup2(how.fds[fd], fd) < 0) {
                _exit(126);
            }
        }
        for (int fd : how.closedFds) {
            close(fd);
        }
        if (how.fileSizeLimit >= 0 && setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            _exit(126);
        }
        execve(file, argv.data(), envp);
        _exit(127);
    }
    if (!how.ownSession) {
        setpgid(pid, pid);
    }
    return pid;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::string& log, bool ownSession) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = -1;
    if (out < 0 || in < 0) {
        ADD_FAILURE() << "open: " << std::strerror(errno);
    } else {
        ProcessStart how;
        how.argv = argv;
        how.deathSignal = SIGTERM;  // a daemon ended so leaves no socket behind
        how.ownSession = ownSession;
        how.fds[0] = in;
        how.fds[1] = out;
        how.fds[2] = out;
        pid = fork_exec(how);
    }
    close_fd(&out);
    close_fd(&in);
    return pid;
}

void end_process(pid_t* pid) {
    if (*pid <= 1) {
        return;
    }
    kill(*pid, SIGTERM);
    int status = 0;
    auto until = Clock::now() + std::chrono::seconds(5);
    while (waitpid(*pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(*pid, SIGKILL);
            waitpid(*pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *pid = -1;
}

int hold_instances_turn(const std::string& log) {
    int holder = open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (holder < 0) {
        ADD_FAILURE() << log << ": " << std::strerror(errno);
        return -1;
    }
    struct flock turn = {};
    turn.l_type = F_WRLCK;
    turn.l_whence = SEEK_SET;
    turn.l_start = static_cast<off_t>(kRecordTurnOffset);
    turn.l_len = 1;
    if (fcntl(holder, F_OFD_SETLK, &turn) != 0) {
        ADD_FAILURE() << "the instances' turn on " << log << ": " << std::strerror(errno);
        close(holder);
        return -1;
    }
    return holder;
}

void let_go_of_turn(int* holder) {
    if (*holder >= 0) {
        close(*holder);
        *holder = -1;
    }
}

void let_go_of_turn_at(Launch* launch, int ms, int* holder) {
    launch->atMs = ms;
    launch->at = [holder] { let_go_of_turn(holder); };
}

// What the endings judge: what has been seen of a running program so far.
struct Seen {
    Clock::time_point started;
    Clock::time_point now;
    const std::string& out;                        // its standard output
    const std::vector<Clock::time_point>& tokens;  // when the console showed each SN: line
    const std::string& tracePath;                  // the module's trace of its calls
};

namespace {

bool trace_ends_with(const std::string& path, const std::string& line) {
    std::string trace = read_file(path);
    std::string end = line + "\n";
    return trace.size() >= end.size() &&
           trace.compare(trace.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

Ending when_idle() {
    return {[](const Seen& seen) -> std::optional<Clock::time_point> {
        if (trace_ends_with(seen.tracePath, "idle")) {
            return seen.now;
        }
        return std::nullopt;
    }};
}

Ending after_tokens(size_t count, int ms) {
    return {[count](const Seen& seen) -> std::optional<Clock::time_point> {
                if (count == 0) {
                    return seen.started;
                }
                if (seen.tokens.size() >= count) {
                    return seen.tokens[count - 1];
                }
                return std::nullopt;
            },
            ms};
}

Ending after_first_token(int ms) { return after_tokens(1, ms); }

Ending cpu_for(const std::string& from, int ms) {
    return {[from](const Seen& seen) -> std::optional<Clock::time_point> {
                if (seen.out.find(from) != std::string::npos) {
                    return seen.now;
                }
                return std::nullopt;
            },
            ms, true};
}

Ending once_exists(const std::string& path, int ms) {
    return {[path](const Seen& seen) -> std::optional<Clock::time_point> {
                if (exists(path)) {
                    return seen.now;
                }
                return std::nullopt;
            },
            ms};
}

Ending run_for(int ms) {
    return {[](const Seen& seen) -> std::optional<Clock::time_point> { return seen.started; },
            ms};
}

namespace {

// A program started and not yet done with, as ninja keeps a subprocess: it reads what the
// program writes, feeds it its standard input and reaps it, and does nothing else. It is
// done once it is reaped and both its outputs are at their end.
struct Child {
    pid_t pid = -1;  // -1 once reaped
    int outPipe = -1;
    int errPipe = -1;
    int inPipe = -1;
    std::string out;
    std::string err;
    std::string input;
    size_t inputSent = 0;
    int waitStatus = 0;
    Clock::time_point reapedAt;
    int errFiller = -1;      // a write end of the standard error's pipe, while it is not read
    size_t errFilledAt = 0;  // where in `err` the filling stands, once it is read again
    size_t errFilled = 0;    // its bytes
};

bool done(const Child& child) {
    return child.pid < 0 && child.outPipe < 0 && child.errPipe < 0;
}

// Reads what is there of one output into `text`; closes it at its end.
void read_output(int* fd, std::string* text) {
    char buffer[65536];
    ssize_t n = read(*fd, buffer, sizeof buffer);
    if (n > 0) {
        text->append(buffer, static_cast<size_t>(n));
    } else {
        close_fd(fd);
    }
}

// Waits up to `timeoutMs` for the child to write or to read, then reads, feeds and reaps.
void serve(Child* child, int timeoutMs) {
    struct pollfd fds[3] = {{child->outPipe, POLLIN, 0},
                            {child->errFiller < 0 ? child->errPipe : -1, POLLIN, 0},
                            {child->inPipe, POLLOUT, 0}};
    poll(fds, 3, timeoutMs);
    if (child->outPipe >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        read_output(&child->outPipe, &child->out);
    }
    if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        read_output(&child->errPipe, &child->err);
    }
    if (child->inPipe >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        ssize_t n = write(child->inPipe, child->input.data() + child->inputSent,
                          child->input.size() - child->inputSent);
        if (n > 0) {
            child->inputSent += static_cast<size_t>(n);
        }
        if ((n < 0 && errno != EAGAIN) || child->inputSent == child->input.size()) {
            close_fd(&child->inPipe);
        }
    }
    if (child->pid > 0 && waitpid(child->pid, &child->waitStatus, WNOHANG) == child->pid) {
        child->pid = -1;
        child->reapedAt = Clock::now();
    }
    if (child->pid < 0 && Clock::now() - child->reapedAt > std::chrono::seconds(5)) {
        // Something the program started (a Wine service, say) still holds the pipes: all
        // that the program wrote has been read by now.
        close_fd(&child->outPipe);
        close_fd(&child->errPipe);
    }
    if (done(*child)) {
        close_fd(&child->inPipe);
    }
}

// The console's reader goes away; what was written before is read first.
void close_console(Child* child) {
    struct pollfd pending = {child->outPipe, POLLIN, 0};
    while (child->outPipe >= 0 && poll(&pending, 1, 0) > 0) {
        read_output(&child->outPipe, &child->out);
    }
    close_fd(&child->outPipe);
}

// Standard error's reader stops: what was written is read first, then the pipe is filled
// through a write end of its own, which does not make the program's end non-blocking.
void stop_reading_err(Child* child) {
    struct pollfd pending = {child->errPipe, POLLIN, 0};
    while (child->errPipe >= 0 && poll(&pending, 1, 0) > 0) {
        read_output(&child->errPipe, &child->err);
    }
    if (child->errPipe < 0) {
        return;
    }
    std::string end = "/proc/self/fd/" + std::to_string(child->errPipe);
    child->errFiller = open(end.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (child->errFiller < 0) {
        ADD_FAILURE() << "open " << end << ": " << std::strerror(errno);
        return;
    }
    child->errFilledAt = child->err.size();
    char filling[4096];
    std::memset(filling, '.', sizeof filling);
    for (ssize_t n = 0; (n = write(child->errFiller, filling, sizeof filling)) > 0;) {
        child->errFilled += static_cast<size_t>(n);
    }
}

// When the console showed each token, counted as its lines arrive.
struct TokenClock {
    size_t lineStart = 0;  // where the console's last, unfinished line starts
    size_t whole = 0;      // SN: lines before it
    std::vector<Clock::time_point> at;
};

void count_tokens(TokenClock* tokens, const std::string& out, Clock::time_point now) {
    const std::string& end = console_end();
    for (size_t next = out.find(end, tokens->lineStart); next != std::string::npos;
         next = out.find(end, tokens->lineStart)) {
        tokens->whole += out.compare(tokens->lineStart, 3, "SN:") == 0 ? 1u : 0u;
        tokens->lineStart = next + end.size();
    }
    size_t shown = tokens->whole + (out.compare(tokens->lineStart, 3, "SN:") == 0 ? 1u : 0u);
    if (shown > tokens->at.size()) {
        tokens->at.resize(shown, now);
    }
}

// How far the ending of a run has got: it runs, it has been sent Launch::endSignal and is
// given time to end by itself, or it has been killed.
enum class Stage { Running, Signalled, Killed };

// When an ending's moment came, and the CPU used by then if the ending measures it.
struct Moment {
    std::optional<Clock::time_point> at;
    long cpuTicks = -1;
};

// One program a test runs: the child, and what the test has seen of it and done to it.
struct ProgramRun {
    Launch launch;
    std::string scriptPath;
    std::string tracePath;
    std::string goPath;  // what ends the script's pause (and, with ".again", its second)
    Child child;
    Clock::time_point started;
    TokenClock tokens;
    std::vector<Moment> moments;  // one per ending
    size_t pauses = 0;      // the script's pause steps
    size_t pausesDone = 0;  // of those, the ones let go
    bool atDone = false;
    size_t actionsDone = 0;      // of Launch::afterTokens
    Stage stage = Stage::Running;
    std::optional<Clock::time_point> signalledAt;  // when Launch::endSignal was sent
    size_t moreSent = 0;                           // of Launch::moreSignals
    Clock::time_point lastSignalAt;
    Outcome outcome;
};

std::string pause_line(const std::string& goPath) {
    return "pause-until " + native_path(goPath) + "\n";
}

// What lets the script's pause `n` go: pause_step()'s, then pause_again_step()'s.
std::string go_path(const ProgramRun& run, size_t n) {
    return run.goPath + (n == 0 ? "" : ".again");
}

std::vector<std::string> command_line(const Launch& launch) {
    std::vector<std::string> argv;
    bool relative = launch.program[0] != '/';
    if (!on_windows()) {
        argv.push_back(launch.argv0.empty() ? launch.program : launch.argv0);
    } else if (relative || !launch.before.empty()) {
        // Started through the command interpreter, the program sees the name as typed.
        std::string typed = launch.program;
        std::replace(typed.begin(), typed.end(), '/', '\\');
        argv = {target.wine, "cmd", "/c"};
        for (const std::string& command : launch.before) {
            argv.push_back(command);
            argv.push_back("&&");
        }
        argv.push_back(typed);
    } else {
        argv = {target.wine, launch.program};
    }
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    return argv;
}

std::vector<std::string> environment_for(const ProgramRun& run) {
    std::vector<std::string> env;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        std::string entry = *variable;
        if (entry.rfind("QMSN_SIM_SCRIPT=", 0) != 0 && entry.rfind("QMSN_SIM_TRACE=", 0) != 0) {
            env.push_back(entry);
        }
    }
    if (!run.launch.script.empty()) {
        env.push_back("QMSN_SIM_SCRIPT=" + native_path(run.scriptPath));
    }
    if (run.launch.trace) {
        env.push_back("QMSN_SIM_TRACE=" + native_path(run.tracePath));
    }
    env.insert(env.end(), run.launch.env.begin(), run.launch.env.end());
    return env;
}

// Replaces the pipe `ends` with a pseudo-terminal: [0] the side the harness reads, [1] the
// one the child writes. Raw, so that what the child writes arrives byte for byte.
bool open_terminal(int ends[2]) {
    int reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0 ||
        ptsname_r(reader, name, sizeof name) != 0) {
        ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
        if (reader >= 0) {
            close(reader);
        }
        return false;
    }
    int writer = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    if (writer < 0 || tcgetattr(writer, &raw) != 0) {
        ADD_FAILURE() << name << ": " << std::strerror(errno);
        close(reader);
        if (writer >= 0) {
            close(writer);
        }
        return false;
    }
    cfmakeraw(&raw);
    tcsetattr(writer, TCSANOW, &raw);
    close(ends[0]);
    close(ends[1]);
    ends[0] = reader;
    ends[1] = writer;
    return true;
}

bool start_run(ProgramRun* run, const std::string& scratch) {
    const Launch& launch = run->launch;
    run->scriptPath = scratch + "/script" + launch.tag + ".txt";
    run->tracePath = scratch + "/trace" + launch.tag + ".txt";
    run->goPath = scratch + "/go" + launch.tag;
    run->moments.resize(launch.endings.size());
    while (run->pauses < 2 &&
           launch.script.find(pause_line(go_path(*run, run->pauses))) != std::string::npos) {
        ++run->pauses;
    }
    std::filesystem::remove(run->tracePath);
    if (!launch.script.empty()) {
        write_file(run->scriptPath, launch.script);
    }
    int outPipe[2];
    int errPipe[2];
    int inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        pipe2(inPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    ProcessStart how;
    how.argv = command_line(launch);
    how.file = on_windows() ? target.wine : launch.program;
    how.env = environment_for(*run);
    how.cwd = launch.cwd;
    how.removeCwd = launch.removeCwd;
    how.ignoredSignal = launch.ignoredSignal;
    how.closedFds = launch.closedDescriptors;
    how.fileSizeLimit = launch.fileSizeLimit;
    pid_t pid = -1;
    if (!launch.errOnTerminal || open_terminal(errPipe)) {
        how.fds[0] = inPipe[0];
        how.fds[1] = outPipe[1];
        how.fds[2] = errPipe[1];
        pid = fork_exec(how);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (pid < 0) {
        for (int fd : {outPipe[0], errPipe[0], inPipe[1]}) {
            close(fd);
        }
        return false;
    }
    Child& child = run->child;
    child.pid = pid;
    child.outPipe = outPipe[0];
    child.errPipe = errPipe[0];
    child.inPipe = inPipe[1];
    child.input = launch.input;
    fcntl(child.inPipe, F_SETFL, O_NONBLOCK);
    if (child.input.empty()) {
        close_fd(&child.inPipe);
    }
    run->started = Clock::now();
    return true;
}

// Ends the run's program: by the launch's signal the first time, if it has one, else by
// SIGKILL. Only the group this harness started, and never a pid that could mean every
// process.
void end_child(ProgramRun* run) {
    int signal = run->launch.endSignal != 0 && run->stage == Stage::Running
                     ? run->launch.endSignal
                     : SIGKILL;
    if (run->child.pid > 1) {
        kill(-run->child.pid, signal);
    }
    close_fd(&run->child.errFiller);  // read again: what it says next gets through
    run->stage = signal == SIGKILL ? Stage::Killed : Stage::Signalled;
    if (signal != SIGKILL) {
        run->signalledAt = Clock::now();
        run->lastSignalAt = *run->signalledAt;
    }
}

// The launch's further signals, each its gap after the one before.
void signal_more(ProgramRun* run, Clock::time_point now) {
    const std::vector<int>& more = run->launch.moreSignals;
    if (run->moreSent < more.size() &&
        now - run->lastSignalAt > std::chrono::milliseconds(run->launch.signalGapMs) &&
        run->child.pid > 1) {
        kill(-run->child.pid, more[run->moreSent++]);
        run->lastSignalAt = Clock::now();
    }
}

// Notes each ending's moment as it comes.
void note_moments(ProgramRun* run, Clock::time_point now) {
    const Seen seen{run->started, now, run->child.out, run->tokens.at, run->tracePath};
    for (size_t i = 0; i < run->moments.size(); ++i) {
        const Ending& ending = run->launch.endings[i];
        Moment& moment = run->moments[i];
        if (!moment.at && (moment.at = ending.moment(seen)) && ending.measuresCpu) {
            moment.cpuTicks = group_cpu_ticks(run->child.pid);
        }
    }
}

// The test's own steps whose time has come: the pause's, the timed one, those after tokens.
void act(ProgramRun* run, Clock::time_point now) {
    const Launch& launch = run->launch;
    size_t next = run->pausesDone;
    if (next < run->pauses && trace_ends_with(run->tracePath, "paused") &&
        count_of(read_file(run->tracePath), "paused\n") == next + 1) {
        ++run->pausesDone;
        if (next == 0 && launch.closeConsoleWhilePaused) {
            close_console(&run->child);
        }
        if (next == 0 && launch.errStopsAtPause) {
            stop_reading_err(&run->child);
        }
        const std::function<void()>& hook =
            next == 0 ? launch.whilePaused : launch.whilePausedAgain;
        if (hook) {
            hook();
        }
        write_file(go_path(*run, next), "");
    }
    if (launch.at && !run->atDone && now - run->started > std::chrono::milliseconds(launch.atMs)) {
        run->atDone = true;
        launch.at();
    }
    while (run->actionsDone < launch.afterTokens.size() &&
           run->tokens.at.size() > run->actionsDone) {
        launch.afterTokens[run->actionsDone++]();
    }
}

// Whether an ending is due; the CPU of each one due that measures it is noted.
bool ending_due(ProgramRun* run, Clock::time_point now) {
    bool due = false;
    for (size_t i = 0; i < run->moments.size(); ++i) {
        const Ending& ending = run->launch.endings[i];
        const Moment& moment = run->moments[i];
        if (!moment.at || now - *moment.at < std::chrono::milliseconds(ending.ms)) {
            continue;
        }
        due = true;
        if (ending.measuresCpu) {
            run->outcome.cpuTicks = group_cpu_ticks(run->child.pid) - moment.cpuTicks;
            run->outcome.cpuSeconds = std::chrono::duration<double>(now - *moment.at).count();
        }
    }
    return due;
}

// The launch's last steps, once an ending is due, and then the end.
void finish(ProgramRun* run) {
    const Launch& launch = run->launch;
    if (launch.signalWhenIdle > 0 && run->child.pid > 1) {
        kill(run->child.pid, launch.signalWhenIdle);
        // Time to end by it, for a program that does not pass it by.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (launch.whileIdle) {
        launch.whileIdle();
    }
    end_child(run);
}

// One turn for one run: the child is served, and while it runs, the test acts and ends it
// when its time has come.
void step_run(ProgramRun* run, int timeoutMs) {
    serve(&run->child, timeoutMs);
    auto now = Clock::now();
    count_tokens(&run->tokens, run->child.out, now);
    if (run->child.pid < 0) {
        return;
    }
    switch (run->stage) {
    case Stage::Running:
        note_moments(run, now);
        act(run, now);
        if (ending_due(run, now)) {
            finish(run);
        } else if (now - run->started > std::chrono::seconds(run->launch.limitS)) {
            run->outcome.timedOut = true;
            end_child(run);
        }
        break;
    case Stage::Signalled:
        if (now - *run->signalledAt > std::chrono::seconds(20)) {
            end_child(run);  // it did not end by itself
        } else {
            signal_more(run, now);
        }
        break;
    case Stage::Killed:
        break;
    }
}

Outcome outcome_of(ProgramRun* run) {
    Outcome& outcome = run->outcome;
    int status = run->child.waitStatus;
    outcome.out = std::move(run->child.out);
    if (run->child.errFilled > 0 &&
        run->child.err.size() >= run->child.errFilledAt + run->child.errFilled) {
        run->child.err.erase(run->child.errFilledAt, run->child.errFilled);
    }
    outcome.err = std::move(run->child.err);
    outcome.exited = run->stage != Stage::Killed && WIFEXITED(status);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (run->signalledAt) {
        outcome.secondsToEnd =
            std::chrono::duration<double>(run->child.reapedAt - *run->signalledAt).count();
    }
    if (exists(run->tracePath)) {
        outcome.trace = lines_of(read_file(run->tracePath), "\n");
    }
    for (const std::string& call : outcome.trace) {
        // The stand-in module checks what the program passes to it.
        EXPECT_EQ(std::string::npos, call.find("wrong argument")) << call;
    }
    return outcome;
}

}  // namespace

std::vector<Outcome> ProcessTest::run_together(std::vector<Launch> launches) {
    std::vector<ProgramRun> runs(launches.size());
    size_t started = 0;
    while (started < runs.size()) {
        runs[started].launch = std::move(launches[started]);
        if (!start_run(&runs[started], scratch)) {
            break;
        }
        ++started;
    }
    for (bool more = started > 0; more;) {
        more = false;
        for (size_t i = 0; i < started; ++i) {
            if (!done(runs[i].child)) {
                step_run(&runs[i], started == 1 ? 10 : 1);
                more = more || !done(runs[i].child);
            }
        }
    }
    std::vector<Outcome> outcomes(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i < started) {
            outcomes[i] = outcome_of(&runs[i]);
        } else {
            outcomes[i].timedOut = true;
        }
    }
    return outcomes;
}

std::string ProcessTest::pause_step(const std::string& tag) {
    return pause_line(scratch + "/go" + tag);
}

std::string ProcessTest::pause_again_step(const std::string& tag) {
    return pause_line(scratch + "/go" + tag + ".again");
}

Outcome ProcessTest::run(Launch launch) {
    std::vector<Launch> one;
    one.push_back(std::move(launch));
    return run_together(std::move(one)).front();
}

namespace {

const char kUsage[] =
    "usage: process_tests --platform linux|windows-x86|windows-x64 --bin DIR --variants DIR\n"
    "         [--bridge DIR] [--wine WINE] [--log-peer EXE] [--other-bitness-module DLL]\n"
    "         [--gtest_filter=PATTERN] [other --gtest_ flags]\n"
    "  --bin DIR    the build's bin: the program and the stand-in module\n"
    "  --variants   the build's variants: module builds that leave an export out\n"
    "  --bridge     the build's bridge: the bridge module and its sample QMSN.conf\n"
    "  --wine       the wine that runs a Windows build (needed for windows-*)\n"
    "  --log-peer   a Windows build's log_peer.exe, beside launch_as_given.exe\n"
    "  --other-bitness-module  QMSN.dll of the other Windows build\n"
    "Without an optional one, the tests that need it are left out, and a line says so.\n"
    "ctest --preset <preset> -N -V shows the whole line a build runs.\n";

// The tests an optional flag is needed by, as a --gtest_filter pattern: given nothing, they
// are left out rather than failing on an empty path.
struct OptionalFlag {
    const char* flag;
    const std::string* value;
    bool windowsOnly;
    const char* tests;
};

const OptionalFlag kOptionalFlags[] = {
    {"--bridge", &target.bridge, false, "*Bridge*.*:*SoftHsm*.*:*OpenSc*.*"},
    {"--log-peer", &target.logPeer, true,
     "WindowsTest.Log*:WindowsTest.CtrlC*:*/AsGivenTest.*:ProcessTest.TurnHeldForEver*"},
    {"--other-bitness-module", &target.otherBitnessModule, true,
     "WindowsTest.ModuleOfTheOtherBitness*"},
};

}  // namespace

namespace {

// The flags after GoogleTest has taken its own, each with its value, into `target`; false,
// after saying why, for one without a value or one unknown.
bool take_flags(int argc, char** argv) {
    for (int i = 1; i < argc; i += 2) {
        std::string option = argv[i];
        if (i + 1 == argc) {
            std::fprintf(stderr, "%s needs a value\n%s", option.c_str(), kUsage);
            return false;
        }
        std::string value = argv[i + 1];
        if (option == "--platform") {
            target.platform = value;
        } else if (option == "--bin") {
            target.bin = value;
        } else if (option == "--variants") {
            target.variants = value;
        } else if (option == "--other-bitness-module") {
            target.otherBitnessModule = value;
        } else if (option == "--log-peer") {
            target.logPeer = value;
        } else if (option == "--bridge") {
            target.bridge = value;
        } else if (option == "--wine") {
            target.wine = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n%s", option.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

// Leaves out the other platforms' cases (see LinuxTest in harness.h), and those of a flag
// not given, saying which.
void leave_out_what_cannot_run(bool listing) {
    std::string other = on_windows() ? "Linux" : "Windows";
    std::string leftOut = other + "*.*:*/" + other + "*.*";
    for (const OptionalFlag& optional : kOptionalFlags) {
        if (optional.value->empty() && (on_windows() || !optional.windowsOnly)) {
            leftOut += std::string(":") + optional.tests;
            std::fprintf(listing ? stderr : stdout, "process_tests: no %s given: left out %s\n",
                         optional.flag, optional.tests);
        }
    }
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + leftOut);
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        help = help || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
    }
    // GoogleTest prints its own flags for --help, and runs nothing.
    ::testing::InitGoogleTest(&argc, argv);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!take_flags(argc, argv)) {
        return 2;
    }
    bool listing = GTEST_FLAG_GET(list_tests);
    // A listing needs no build: without a platform it lists every platform's tests.
    if (listing && target.platform.empty()) {
        return RUN_ALL_TESTS();
    }
    if (target.platform.empty() || target.bin.empty() || target.variants.empty() ||
        (on_windows() && target.wine.empty())) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    leave_out_what_cannot_run(listing);
    return RUN_ALL_TESTS();
}
