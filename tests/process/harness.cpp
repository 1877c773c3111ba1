#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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

std::string run_windows_program(const std::vector<std::string>& argv, int* status) {
    // Paths here are the tests' own scratch paths: no quotes or blanks to escape.
    std::string command = target.wine;
    for (const std::string& arg : argv) {
        command += " '" + arg + "'";
    }
    command += " 2>&1";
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

}  // namespace

Outcome ProcessTest::run(Launch launch) {
    std::string scriptPath = scratch + "/script" + launch.tag + ".txt";
    std::string tracePath = scratch + "/trace" + launch.tag + ".txt";
    std::filesystem::remove(tracePath);
    if (!launch.script.empty()) {
        write_file(scriptPath, launch.script);
    }
    std::vector<std::string> argv = command_line(launch);
    std::vector<char*> argvPointers;
    for (std::string& arg : argv) {
        argvPointers.push_back(&arg[0]);
    }
    argvPointers.push_back(nullptr);
    std::string executable = on_windows() ? target.wine : launch.program;

    int outPipe[2];
    int errPipe[2];
    int inPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return Outcome();
    }
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if (chdir(launch.cwd.c_str()) != 0) {
            _exit(126);
        }
        if (launch.removeCwd && rmdir(launch.cwd.c_str()) != 0) {
            _exit(126);
        }
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) {
            close(fd);
        }
        if (launch.script.empty()) {
            unsetenv("QMSN_SIM_SCRIPT");
        } else {
            setenv("QMSN_SIM_SCRIPT", native_path(scriptPath).c_str(), 1);
        }
        if (launch.trace) {
            setenv("QMSN_SIM_TRACE", native_path(tracePath).c_str(), 1);
        } else {
            unsetenv("QMSN_SIM_TRACE");
        }
        execvp(executable.c_str(), argvPointers.data());
        _exit(127);
    }
    setpgid(child, child);
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (!launch.input.empty()) {
        ssize_t written = write(inPipe[1], launch.input.data(), launch.input.size());
        (void)written;
    }
    close(inPipe[1]);

    Outcome outcome;
    auto started = std::chrono::steady_clock::now();
    auto deadline = started + std::chrono::seconds(120);
    bool pausedSeen = false;
    bool ended = false;
    bool killed = false;
    int waitStatus = 0;
    std::chrono::steady_clock::time_point endedAt;
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 || !ended) {
        int ready = poll(fds, 2, 10);
        for (int i = 0; ready > 0 && i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[65536];
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        if (!ended && waitpid(child, &waitStatus, WNOHANG) == child) {
            ended = true;
            endedAt = std::chrono::steady_clock::now();
        }
        if (!killed && !ended && launch.whilePaused && !pausedSeen &&
            trace_ends_with(tracePath, "paused")) {
            pausedSeen = true;
            launch.whilePaused();
        }
        if (!killed && !ended) {
            auto now = std::chrono::steady_clock::now();
            bool idle = launch.runForMs > 0
                            ? now - started > std::chrono::milliseconds(launch.runForMs)
                            : launch.untilIdle && trace_ends_with(tracePath, "idle");
            bool late = now > deadline;
            if (idle || late) {
                outcome.timedOut = !idle;
                if (idle && launch.whileIdle) {
                    launch.whileIdle();
                }
                kill(-child, SIGKILL);
                killed = true;
            }
        }
        if (ended && open > 0 &&
            std::chrono::steady_clock::now() - endedAt > std::chrono::seconds(5)) {
            // Something the program started (a Wine service, say) still holds the pipes:
            // all that the program wrote has been read by now.
            for (struct pollfd& entry : fds) {
                if (entry.fd >= 0) {
                    close(entry.fd);
                    entry.fd = -1;
                }
            }
            open = 0;
        }
    }
    outcome.exited = !killed && WIFEXITED(waitStatus);
    outcome.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    if (exists(tracePath)) {
        outcome.trace = lines_of(read_file(tracePath), "\n");
    }
    return outcome;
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
    return RUN_ALL_TESTS();
}
