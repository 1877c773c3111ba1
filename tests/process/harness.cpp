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
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

Target target;

bool on_windows() { return target.platform != "linux"; }
std::string program_file() { return on_windows() ? "serial_capture.exe" : "serial_capture"; }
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
    return log_line(path) + console({"serial_capture: waiting for tokens (Ctrl+C ends)"});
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

std::string with_seconds_as_n(const std::string& err) {
    return std::regex_replace(err, std::regex("has not answered for [0-9]+ seconds?"),
                              "has not answered for N seconds");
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
    std::vector<std::string> lines{"--- Kaplix ---"};
    std::string records;
    for (const std::string& serial : serials) {
        lines.push_back("SN:" + serial);
        records += record(serial);
    }
    EXPECT_EQ(console(lines), outcome.out);
    EXPECT_EQ(records, read_file(log));
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& log, bool ownSession) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) {
        pointers.push_back(&arg[0]);
    }
    pointers.push_back(nullptr);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        ADD_FAILURE() << "open: " << std::strerror(errno);
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    } else if (pid == 0) {
        // Ended with the tests however they end (a timeout kills them outright): a daemon
        // left running (pcscd, smbd, a FUSE file system) would keep every later run from
        // starting its own. The tests fork from their one thread, which lives as long as
        // they do.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
            _exit(125);
        }
        if (ownSession) {
            setsid();
        } else {
            setpgid(0, 0);
        }
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
            _exit(126);
        }
        execv(pointers[0], pointers.data());
        _exit(127);
    } else if (!ownSession) {
        setpgid(pid, pid);
    }
    close(out);
    close(in);
    return pid;
}

void end_process(pid_t* pid) {
    if (*pid <= 1) {
        return;
    }
    kill(*pid, SIGTERM);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(*pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(*pid, SIGKILL);
            waitpid(*pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *pid = -1;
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
    fs::copy_file(target.bin + "/" + program_file(), directory + "/" + program_file(), overwrite);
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

Outcome ProcessTest::run_script(const std::string& script, const std::vector<std::string>& args) {
    Launch launch;
    launch.program = bin + "/" + program_file();
    launch.args = args;
    launch.cwd = work;
    launch.script = script;
    return run(launch);
}

namespace {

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

bool trace_ends_with(const std::string& path, const std::string& line) {
    std::string trace = read_file(path);
    std::string end = line + "\n";
    return trace.size() >= end.size() &&
           trace.compare(trace.size() - end.size(), end.size(), end) == 0;
}

// CPU ticks (user and system) of every process in the group: under Wine the program may
// run as a child of the process started.
long group_cpu_ticks(pid_t group) {
    long ticks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string stat = read_file("/proc/" + name + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(paren + 2));
        std::vector<std::string> field;
        for (std::string word; fields >> word;) {
            field.push_back(word);
        }
        // After the name: state, ppid, pgrp, ... utime is the 12th, stime the 13th.
        if (field.size() > 12 && std::stol(field[2]) == group) {
            ticks += std::stol(field[11]) + std::stol(field[12]);
        }
    }
    return ticks;
}

void close_fd(int* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// One program being run, and what has been seen of it so far.
struct Child {
    Launch launch;
    std::string scriptPath;
    std::string tracePath;
    std::string goPath;  // what ends the script's pause
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    int in = -1;
    size_t inputSent = 0;
    Outcome outcome;
    bool ended = false;
    bool killed = false;
    bool signalled = false;  // Launch::endSignal has been sent
    std::chrono::steady_clock::time_point signalledAt;
    size_t moreSent = 0;     // of Launch::moreSignals
    std::chrono::steady_clock::time_point lastSignalAt;
    bool pausedSeen = false;
    bool pausedAgainSeen = false;
    int waitStatus = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point endedAt;
    std::chrono::steady_clock::time_point cpuMarkedAt;
    long cpuAtMark = -1;
    size_t actionsDone = 0;
    bool atDone = false;
    bool firstTokenSeen = false;
    std::chrono::steady_clock::time_point firstTokenAt;
    bool tokensReached = false;
    std::chrono::steady_clock::time_point tokensReachedAt;
};

size_t tokens_shown(const std::string& out) {
    size_t count = 0;
    for (const std::string& line : lines_of(out, console_end())) {
        count += line.rfind("SN:", 0) == 0 ? 1u : 0u;
    }
    return count;
}

std::vector<std::string> environment_for(const Child& child) {
    std::vector<std::string> env;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        std::string entry = *variable;
        if (entry.rfind("QMSN_SIM_SCRIPT=", 0) != 0 && entry.rfind("QMSN_SIM_TRACE=", 0) != 0) {
            env.push_back(entry);
        }
    }
    if (!child.launch.script.empty()) {
        env.push_back("QMSN_SIM_SCRIPT=" + native_path(child.scriptPath));
    }
    if (child.launch.trace) {
        env.push_back("QMSN_SIM_TRACE=" + native_path(child.tracePath));
    }
    env.insert(env.end(), child.launch.env.begin(), child.launch.env.end());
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

// Everything the child needs is made before the fork: between fork and exec it only calls
// what is safe there.
bool start_child(Child* child, const std::string& scratch) {
    const Launch& launch = child->launch;
    child->scriptPath = scratch + "/script" + launch.tag + ".txt";
    child->tracePath = scratch + "/trace" + launch.tag + ".txt";
    child->goPath = scratch + "/go" + launch.tag;
    std::filesystem::remove(child->tracePath);
    if (!launch.script.empty()) {
        write_file(child->scriptPath, launch.script);
    }
    std::vector<std::string> argv = command_line(launch);
    std::vector<std::string> env = environment_for(*child);
    std::vector<char*> argvPointers;
    for (std::string& arg : argv) {
        argvPointers.push_back(&arg[0]);
    }
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : env) {
        envPointers.push_back(&entry[0]);
    }
    envPointers.push_back(nullptr);
    std::string executable = on_windows() ? target.wine : launch.program;

    int outPipe[2];
    int errPipe[2];
    int inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        pipe2(inPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    if (launch.errOnTerminal && !open_terminal(errPipe)) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) {
            close(fd);
        }
        return false;
    }
    const char* cwd = launch.cwd.c_str();
    bool removeCwd = launch.removeCwd;
    int ignoredSignal = launch.ignoredSignal;
    std::vector<int> closed = launch.closedDescriptors;
    struct rlimit fileSize = {static_cast<rlim_t>(launch.fileSizeLimit),
                              static_cast<rlim_t>(launch.fileSizeLimit)};
    bool limitFileSize = launch.fileSizeLimit >= 0;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) {
            close(fd);
        }
        return false;
    }
    if (pid == 0) {
        // Ended with the tests however they end (a timeout kills them outright): a program
        // left waiting for tokens would outlive every run. The tests fork from their one
        // thread, which lives as long as they do.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(125);
        }
        setpgid(0, 0);
        if (ignoredSignal > 0) {
            signal(ignoredSignal, SIG_IGN);  // kept across exec, as nohup relies on
        }
        if (chdir(cwd) != 0 || (removeCwd && rmdir(cwd) != 0)) {
            _exit(126);
        }
        // dup2 clears close-on-exec on the copies; the originals close at exec.
        if (dup2(inPipe[0], 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) {
            _exit(126);
        }
        for (int fd : closed) {
            close(fd);
        }
        if (limitFileSize && setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            _exit(126);
        }
        execve(executable.c_str(), argvPointers.data(), envPointers.data());
        _exit(127);
    }
    setpgid(pid, pid);
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    child->pid = pid;
    child->out = outPipe[0];
    child->err = errPipe[0];
    child->in = inPipe[1];
    fcntl(child->in, F_SETFL, O_NONBLOCK);
    if (launch.input.empty()) {
        close_fd(&child->in);
    }
    child->started = std::chrono::steady_clock::now();
    return true;
}

void end_child(Child* child) {
    // Only the group this harness started, and never a pid that could mean every process.
    int signal = child->launch.endSignal != 0 && !child->signalled ? child->launch.endSignal
                                                                    : SIGKILL;
    if (child->pid > 1) {
        kill(-child->pid, signal);
    }
    if (signal == SIGKILL) {
        child->killed = true;
    } else {
        child->signalled = true;
        child->signalledAt = std::chrono::steady_clock::now();
        child->lastSignalAt = child->signalledAt;
    }
}

// Reads what is there, feeds standard input, and ends the child when its time has come.
// Returns true while there is more to wait for.
bool step_child(Child* child, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    struct pollfd fds[3] = {{child->out, POLLIN, 0}, {child->err, POLLIN, 0},
                            {child->in, POLLOUT, 0}};
    poll(fds, 3, timeoutMs);
    for (int i = 0; i < 2; ++i) {
        int* fd = i == 0 ? &child->out : &child->err;
        if (*fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[65536];
            ssize_t n = read(*fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? child->outcome.out : child->outcome.err)
                    .append(buffer, static_cast<size_t>(n));
            } else {
                close_fd(fd);
            }
        }
    }
    if (child->in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        const std::string& input = child->launch.input;
        ssize_t n = write(child->in, input.data() + child->inputSent,
                          input.size() - child->inputSent);
        if (n > 0) {
            child->inputSent += static_cast<size_t>(n);
        }
        if ((n < 0 && errno != EAGAIN) || child->inputSent == input.size()) {
            close_fd(&child->in);
        }
    }
    if (!child->ended && waitpid(child->pid, &child->waitStatus, WNOHANG) == child->pid) {
        child->ended = true;
        child->endedAt = Clock::now();
    }
    const Launch& launch = child->launch;
    if (child->signalled && !child->killed && !child->ended &&
        Clock::now() - child->signalledAt > std::chrono::seconds(20)) {
        end_child(child);  // it did not end by itself
    }
    const std::vector<int>& more = child->launch.moreSignals;
    if (child->signalled && !child->killed && !child->ended && child->moreSent < more.size() &&
        Clock::now() - child->lastSignalAt >
            std::chrono::milliseconds(child->launch.signalGapMs) &&
        child->pid > 1) {
        kill(-child->pid, more[child->moreSent++]);
        child->lastSignalAt = Clock::now();
    }
    if (!child->killed && !child->signalled && !child->ended) {
        auto now = Clock::now();
        if (!child->pausedSeen && launch.script.find("pause-until") != std::string::npos &&
            trace_ends_with(child->tracePath, "paused")) {
            child->pausedSeen = true;
            if (launch.closeConsoleWhilePaused) {
                // What was written before the pause is read first.
                struct pollfd pending = {child->out, POLLIN, 0};
                char buffer[65536];
                ssize_t n = 0;
                while (poll(&pending, 1, 0) > 0 && (n = read(child->out, buffer, sizeof buffer)) > 0) {
                    child->outcome.out.append(buffer, static_cast<size_t>(n));
                }
                close_fd(&child->out);
            }
            if (launch.whilePaused) {
                launch.whilePaused();
            }
            write_file(child->goPath, "");
        }
        if (child->pausedSeen && !child->pausedAgainSeen && launch.whilePausedAgain &&
            trace_ends_with(child->tracePath, "paused") &&
            count_of(read_file(child->tracePath), "paused\n") == 2) {
            child->pausedAgainSeen = true;
            launch.whilePausedAgain();
            write_file(child->goPath + ".again", "");
        }
        if (!launch.cpuFrom.empty() && child->cpuAtMark < 0 &&
            child->outcome.out.find(launch.cpuFrom) != std::string::npos) {
            child->cpuAtMark = group_cpu_ticks(child->pid);
            child->cpuMarkedAt = now;
        }
        if (launch.at && !child->atDone &&
            now - child->started > std::chrono::milliseconds(launch.atMs)) {
            child->atDone = true;
            launch.at();
        }
        if (!launch.afterTokens.empty() || launch.endAfterTokens > 0) {
            size_t shown = tokens_shown(child->outcome.out);
            while (child->actionsDone < launch.afterTokens.size() &&
                   shown >= child->actionsDone + 1) {
                launch.afterTokens[child->actionsDone++]();
            }
            if (launch.endAfterTokens > 0 && !child->tokensReached &&
                shown >= launch.endAfterTokens) {
                child->tokensReached = true;
                child->tokensReachedAt = now;
            }
        }
        if (launch.endMsAfterFirstToken >= 0 && !child->firstTokenSeen &&
            child->outcome.out.find("SN:") != std::string::npos) {
            child->firstTokenSeen = true;
            child->firstTokenAt = now;
        }
        bool afterFirst = child->firstTokenSeen &&
                          now - child->firstTokenAt >
                              std::chrono::milliseconds(launch.endMsAfterFirstToken);
        bool lingered = child->tokensReached &&
                        now - child->tokensReachedAt > std::chrono::milliseconds(launch.lingerMs);
        bool measured = child->cpuAtMark >= 0 &&
                        now - child->cpuMarkedAt > std::chrono::milliseconds(launch.cpuForMs);
        if (measured) {
            child->outcome.cpuTicks = group_cpu_ticks(child->pid) - child->cpuAtMark;
            child->outcome.cpuSeconds =
                std::chrono::duration<double>(now - child->cpuMarkedAt).count();
        }
        bool done = measured || lingered || afterFirst || (launch.runForMs > 0
                                     ? now - child->started >
                                           std::chrono::milliseconds(launch.runForMs)
                                     : launch.cpuFrom.empty() && launch.endAfterTokens == 0 &&
                                           launch.endMsAfterFirstToken < 0 &&
                                           launch.untilIdle &&
                                           trace_ends_with(child->tracePath, "idle"));
        bool late = now > child->started + std::chrono::seconds(120);
        if (done || late) {
            child->outcome.timedOut = !done;
            if (done && launch.signalWhenIdle > 0 && child->pid > 1) {
                kill(child->pid, launch.signalWhenIdle);
                // Time to end by it, for a program that does not pass it by.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            if (done && launch.whileIdle) {
                launch.whileIdle();
            }
            end_child(child);
        }
    }
    if (child->ended && (child->out >= 0 || child->err >= 0) &&
        Clock::now() - child->endedAt > std::chrono::seconds(5)) {
        // Something the program started (a Wine service, say) still holds the pipes: all
        // that the program wrote has been read by now.
        close_fd(&child->out);
        close_fd(&child->err);
    }
    if (child->ended && child->out < 0 && child->err < 0) {
        close_fd(&child->in);
        return false;
    }
    return true;
}

void finish_child(Child* child) {
    Outcome& outcome = child->outcome;
    outcome.exited = !child->killed && WIFEXITED(child->waitStatus);
    outcome.status = WIFEXITED(child->waitStatus) ? WEXITSTATUS(child->waitStatus) : -1;
    outcome.signal = WIFSIGNALED(child->waitStatus) ? WTERMSIG(child->waitStatus) : 0;
    if (child->signalled && child->ended) {
        outcome.secondsToEnd =
            std::chrono::duration<double>(child->endedAt - child->signalledAt).count();
    }
    if (exists(child->tracePath)) {
        outcome.trace = lines_of(read_file(child->tracePath), "\n");
    }
    for (const std::string& call : outcome.trace) {
        // The stand-in module checks what the program passes to it.
        EXPECT_EQ(std::string::npos, call.find("wrong argument")) << call;
    }
}

}  // namespace

std::vector<Outcome> ProcessTest::run_together(std::vector<Launch> launches) {
    std::vector<Child> children(launches.size());
    std::vector<Outcome> outcomes(launches.size());
    size_t started = 0;
    for (size_t i = 0; i < launches.size(); ++i) {
        children[i].launch = std::move(launches[i]);
        if (!start_child(&children[i], scratch)) {
            break;
        }
        ++started;
    }
    std::vector<bool> running(started, true);
    for (size_t left = started; left > 0;) {
        for (size_t i = 0; i < started; ++i) {
            if (running[i] && !step_child(&children[i], started == 1 ? 10 : 1)) {
                running[i] = false;
                --left;
            }
        }
    }
    for (size_t i = 0; i < started; ++i) {
        finish_child(&children[i]);
        outcomes[i] = children[i].outcome;
    }
    for (size_t i = started; i < children.size(); ++i) {
        outcomes[i].timedOut = true;
    }
    return outcomes;
}

std::string ProcessTest::pause_step(const std::string& tag) {
    return "pause-until " + native_path(scratch + "/go" + tag) + "\n";
}

std::string ProcessTest::pause_again_step(const std::string& tag) {
    return "pause-until " + native_path(scratch + "/go" + tag + ".again") + "\n";
}

Outcome ProcessTest::run(Launch launch) {
    std::vector<Launch> one;
    one.push_back(std::move(launch));
    return run_together(std::move(one)).front();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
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
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (target.platform.empty() || target.bin.empty() || target.variants.empty() ||
        (on_windows() && target.wine.empty())) {
        std::fprintf(stderr,
                     "usage: process_tests --platform linux|windows-x86|windows-x64 --bin DIR "
                     "--variants DIR [--wine WINE] [--other-bitness-module DLL]\n");
        return 2;
    }
    // Leave out the other platforms' cases (see LinuxTest in harness.h).
    std::string other = on_windows() ? "Linux" : "Windows";
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + other + "*.*:*/" + other + "*.*");
    return RUN_ALL_TESTS();
}
