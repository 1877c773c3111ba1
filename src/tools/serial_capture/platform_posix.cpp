#include "platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "record_turn.h"
#include "shared_platform.h"

namespace {

const char kModuleFile[] = "libQMSN.so";

// dlopen and dlsym keep no numeric code; report the Windows code of the same condition, so
// that a report reads alike on every platform.
const uint32_t kModuleNotFound = 0x7E;  // ERROR_MOD_NOT_FOUND
const uint32_t kProcNotFound = 0x7F;    // ERROR_PROC_NOT_FOUND
const uint32_t kBadFormat = 0xC1;       // ERROR_BAD_EXE_FORMAT

// A log that is no regular file: a FIFO, a terminal, /dev/null take records and keep none.
const uint32_t kNotAFile = ENODEV;

// The folder the program's file is in, where the loader looks for the module first (the
// program's RUNPATH); empty when it cannot be read.
std::string program_folder() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return std::string();
    }
    std::string folder(path, static_cast<size_t>(length));
    size_t slash = folder.rfind('/');
    return slash == 0 ? std::string("/") : folder.substr(0, slash);
}

// Where the module was looked for, and whether it was there: a module in the folder that
// still cannot be opened lacks a file of its own.
void say_where_looked(PlatformFailure* failure) {
    std::string folder = program_folder();
    if (folder.empty()) {
        return;
    }
    bool there = access((folder + "/" + kModuleFile).c_str(), F_OK) == 0;
    failure->words += " " + message(there ? Message::kModuleNeedsAFile
                                          : Message::kModuleNotInFolder,
                                    {kModuleFile, folder});
}

void fill_from_dlerror(PlatformFailure* failure, uint32_t fallback) {
    const char* text = dlerror();
    failure->words = text != nullptr ? text : "";
    failure->code = fallback;
    if (fallback == kProcNotFound) {
        return;
    }
    if (failure->words.find("cannot open shared object file") != std::string::npos) {
        failure->code = kModuleNotFound;
    } else if (failure->words.find("undefined symbol") != std::string::npos) {
        failure->code = kProcNotFound;
    }
}

}  // namespace

std::vector<std::string> platform_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool platform_is_relative(const char* path) { return path[0] != '/'; }

size_t platform_path_length(const char* path) { return std::strlen(path); }

bool platform_names_a_stream(const char*) { return false; }

bool platform_is_folder(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool platform_dots_are_names(const char*) { return false; }

uint32_t platform_folder_error() { return EISDIR; }

// The log path under the current directory says it as well as realpath would, and keeps the
// name as typed.
std::string platform_full_path(const char*) { return std::string(); }

uint32_t platform_current_directory(char* buffer, uint32_t size) {
    if (getcwd(buffer, size) != nullptr) {
        return static_cast<uint32_t>(std::strlen(buffer));
    }
    if (errno == ERANGE) {
        buffer[0] = '\0';
        return size;
    }
    return 0;
}

void platform_remove_file_spec(char* path) {
    char* last = std::strrchr(path, '/');
    if (last == nullptr) {
        path[0] = '\0';
    } else if (last == path) {
        path[1] = '\0';  // the root stays "/"
    } else {
        *last = '\0';
    }
}

std::string platform_join(const std::string& directory, const std::string& name) {
    return directory + '/' + name;
}

char platform_separator() { return '/'; }

uint32_t platform_last_os_error() { return static_cast<uint32_t>(errno); }

void platform_clear_os_error() { errno = 0; }

std::string platform_error_words(uint32_t code) { return std::strerror(static_cast<int>(code)); }

uint32_t platform_name_too_long_error() { return ENAMETOOLONG; }

void* platform_load_module(PlatformFailure* failure) {
    dlerror();
    // RTLD_NOW resolves the module's own imports here, as the Windows loader does.
    void* module = dlopen(kModuleFile, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        fill_from_dlerror(failure, kBadFormat);
        if (failure->code == kModuleNotFound) {
            say_where_looked(failure);
        }
    }
    return module;
}

void* platform_find_entry(void* module, const char* name, PlatformFailure* failure) {
    dlerror();
    void* entry = dlsym(module, name);
    if (entry == nullptr) {
        fill_from_dlerror(failure, kProcNotFound);
    }
    return entry;
}

uint32_t platform_last_loader_error() { return 0; }

void platform_open_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: this one, as those below it are open by now.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

void platform_prepare_console() {
    // A console piped into a program that has ended: writes fail with EPIPE, which is passed
    // over, instead of ending the process. Past a file-size limit (ulimit -f) a write fails
    // with EFBIG: taken back, held and reported, as on a full disk.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void platform_write_report(const std::wstring& line) {
    // A glibc stream takes narrow or wide writes, never both; the report is ASCII.
    std::string narrow(line.begin(), line.end());
    std::fputs(narrow.c_str(), stdout);
}

void platform_write_error(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void platform_write_error_raw(const std::string& bytes) { platform_write_error(bytes); }

// A terminal stays open after the program ends.
bool platform_console_closes_with_program() { return false; }

void platform_wait_for_enter() {
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

FILE* platform_open_log(const char* path, PlatformFailure* failure) {
    // As fopen's "a+" opens, but without waiting for a serial line's carrier or a FIFO's
    // reader, and without taking a terminal as the process's own.
    int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        failure->code = static_cast<uint32_t>(errno);
        failure->words = platform_error_words(failure->code);
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        failure->code = kNotAFile;
        failure->words = message(Message::kNotARegularFile);
        return nullptr;
    }
    fcntl(fd, F_SETFL, O_APPEND);
    FILE* log = fdopen(fd, "a+");
    if (log == nullptr) {
        failure->code = static_cast<uint32_t>(errno);
        failure->words = platform_error_words(failure->code);
        close(fd);
        return nullptr;
    }
    // Fully buffered whatever the file is, so that the record is one write, at the flush.
    std::setvbuf(log, nullptr, _IOFBF, BUFSIZ);
    return log;
}

// The system takes a write whole unless it runs out of room (a full disk, a file size limit):
// the rest is offered once more, as the C library's flush does, so that the call that takes
// nothing says why.
bool platform_append_log(FILE* log, const std::string& text, uint32_t* code) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fileno(log), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *code = n < 0 ? static_cast<uint32_t>(errno) : 0;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void platform_close_log(FILE* log) { std::fclose(log); }

// The file's end, as an append through this descriptor finds it. Moving the offset disturbs
// nothing: every write appends, and reads are preads. A FUSE or network client answers from
// attributes it may have had for a second; forced, it asks its server, and the next append
// goes where the server's file ends.
int64_t platform_log_size(FILE* log, bool remote) {
    if (remote) {
        struct statx info;
        if (statx(fileno(log), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &info) == 0) {
            return static_cast<int64_t>(info.stx_size);
        }
    }
    off_t end = lseek(fileno(log), 0, SEEK_END);
    return end >= 0 ? static_cast<int64_t>(end) : -1;
}

int platform_log_last_byte(FILE* log, int64_t size) {
    unsigned char byte = 0;
    if (size <= 0 || pread(fileno(log), &byte, 1, static_cast<off_t>(size - 1)) != 1) {
        return -1;
    }
    return byte;
}

// The file systems known to be the computer's own, whose page cache is the file; anything
// else is asked for the server's bytes, which costs a read from it.
bool platform_log_is_remote(FILE* log) {
    static const unsigned long kLocal[] = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // xfs
        0x9123683E,  // btrfs
        0xF2F52010,  // f2fs
        0x01021994,  // tmpfs
        0x794C7630,  // overlayfs
        0x2FC12FC1,  // zfs
        0x4D44,      // vfat, msdos
        0x2011BAB0,  // exfat
        0x5346544E,  // ntfs
        0x7366746E,  // ntfs3
        0x3153464A,  // jfs
        0x52654973,  // reiserfs
        0x858458F6,  // ramfs
        0x9FA0,      // proc
    };
    struct statfs info;
    if (fstatfs(fileno(log), &info) != 0) {
        return false;
    }
    for (unsigned long local : kLocal) {
        if (static_cast<unsigned long>(info.f_type) == local) {
            return false;
        }
    }
    return true;
}

bool platform_log_read_at(FILE* log, int64_t offset, size_t size, bool remote,
                          std::string* bytes) {
    int fd = fileno(log);
    // A FUSE or network client answers a plain read from the pages it wrote itself; without
    // them it asks the server.
    if (remote) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    bytes->assign(size, '\0');
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, &(*bytes)[done], size - done,
                          static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    bytes->resize(done);
    return true;
}

int64_t platform_log_offset(FILE* log) {
    off_t at = lseek(fileno(log), 0, SEEK_CUR);
    return at >= 0 ? static_cast<int64_t>(at) : -1;
}

bool platform_cut_log(FILE* log, int64_t size) {
    return ftruncate(fileno(log), static_cast<off_t>(size)) == 0;
}

// A name that is gone, or names another file now (rotated, replaced): the open file is no
// longer the log at the path. A file server's client says so of the open file itself once
// the server has deleted or renamed it (FUSE clients: ENOENT; NFS: ESTALE); any other failure
// says nothing about the file.
bool platform_log_replaced(FILE* log, const char* path) {
    struct stat open;
    struct stat named;
    if (fstat(fileno(log), &open) != 0) {
        return errno == ENOENT || errno == ESTALE;
    }
    if (stat(path, &named) != 0) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    return open.st_dev != named.st_dev || open.st_ino != named.st_ino;
}

int64_t platform_log_links(FILE* log) {
    struct stat open;
    return fstat(fileno(log), &open) == 0 ? static_cast<int64_t>(open.st_nlink) : -1;
}

bool platform_log_present(const char* path) {
    struct stat named;
    return stat(path, &named) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

namespace {

std::string folder_of(const char* path) {
    const char* last = std::strrchr(path, '/');
    if (last == nullptr) {
        return ".";
    }
    return last == path ? std::string("/") : std::string(path, last);
}

}  // namespace

// Up through "..", the first folder on another device is where the folder's file system is
// mounted; the root is its own "..".
bool platform_folder_volumes(const char* logPath, uint64_t* on, uint64_t* around) {
    int folder = open(folder_of(logPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat here;
    if (folder < 0 || fstat(folder, &here) != 0) {
        if (folder >= 0) {
            close(folder);
        }
        return false;
    }
    *on = static_cast<uint64_t>(here.st_dev);
    *around = *on;
    const int kDeepest = 4096;
    for (int depth = 0; depth < kDeepest; ++depth) {
        int parent = openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat up;
        bool read = parent >= 0 && fstat(parent, &up) == 0;
        close(folder);
        folder = parent;
        if (!read || (up.st_dev == here.st_dev && up.st_ino == here.st_ino)) {
            break;
        }
        if (up.st_dev != here.st_dev) {
            *around = static_cast<uint64_t>(up.st_dev);
            break;
        }
        here = up;
    }
    if (folder >= 0) {
        close(folder);
    }
    return true;
}

bool platform_folder_volume(const char* logPath, uint64_t* on) {
    struct stat info;
    if (stat(folder_of(logPath).c_str(), &info) != 0) {
        return false;
    }
    *on = static_cast<uint64_t>(info.st_dev);
    return true;
}

uint32_t platform_unmounted_error() { return ENOMEDIUM; }

bool platform_sync_log(FILE* log, uint32_t* code) {
    if (fdatasync(fileno(log)) != 0) {
        *code = static_cast<uint32_t>(errno);
        return false;
    }
    return true;
}

const wchar_t* platform_sync_call() { return L"fdatasync"; }

namespace {

// Set before any other thread starts; the ending's thread and an exit may both come to put
// the title back, and only the first does.
std::atomic<bool> titleKept{false};

void put_title_back() {
    if (titleKept.exchange(false)) {
        std::fputs("\033[23;0t", stderr);  // the title from the terminal's stack
        std::fflush(stderr);
    }
}

}  // namespace

// The title of a terminal, as the Windows console's (OSC 0 ... BEL); nothing when standard
// error is a pipe or a file, where the sequence would only be noise.
bool platform_console_has_title() { return isatty(STDERR_FILENO) == 1; }

void platform_keep_title() {
    if (!platform_console_has_title()) {
        return;
    }
    std::fputs("\033[22;0t", stderr);  // the title onto the terminal's stack
    std::fflush(stderr);
    titleKept = true;
    std::atexit(put_title_back);
}

void platform_put_title_back() { put_title_back(); }

void platform_show_progress(const char* logPath, unsigned long tokens, bool titled) {
    if (!titled) {
        return;
    }
    const char* slash = std::strrchr(logPath, '/');
    std::string name = slash != nullptr ? slash + 1 : logPath;
    // A control byte in the name would end the sequence early or start another one.
    for (char& c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    std::string title = "\033]0;serial_capture - " + name + " - " + std::to_string(tokens) + "\007";
    std::fputs(title.c_str(), stderr);
    std::fflush(stderr);
}

namespace {

// The instances' turn: one byte far past any data, as the Windows build locks, which
// instances sharing a log take turns on for each record, so that no reader or other
// program's writer is held up. The lock belongs to the open file, not the process, so it
// holds between instances.
void turn_lock(FILE* log, short type) {
    struct flock turn = {};
    turn.l_type = type;
    turn.l_whence = SEEK_SET;
    turn.l_start = static_cast<off_t>(kRecordTurnOffset);
    turn.l_len = 1;
    // A file system without such locks still gets its record, only without the turn.
    while (fcntl(fileno(log), F_OFD_SETLKW, &turn) != 0 && errno == EINTR) {
    }
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The ending signals the program was not started ignoring: under nohup, or started in the
// background by a shell, a hangup or Ctrl+C is meant to pass it by, as it would without the
// thread.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int ending : kEndingSignals) {
        struct sigaction now = {};
        if (sigaction(ending, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&set, ending);
    }
    return set;
}

pthread_mutex_t stateLock = PTHREAD_MUTEX_INITIALIZER;
void (*endingWords)() = nullptr;  // set once, before the thread starts
void (*endingHurry)() = nullptr;  // likewise
sigset_t endingSet;               // likewise
int endingSignal = 0;             // set before the last words' thread starts

int next_ending_signal() {
    sigset_t set = endingSet;
    int caught = 0;
    while (sigwait(&set, &caught) != 0) {
    }
    return caught;
}

// Ended as that signal ends a program, so that whoever started it sees why.
[[noreturn]] void end_as(int caught) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(caught, &fallback, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, caught);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(caught);
    _exit(128 + caught);
}

[[noreturn]] void say_last_words() {
    endingWords();
    end_as(endingSignal);
}

// The signals are blocked in every other thread, so they arrive here only, outside any
// handler: the last words may write, allocate and take the lock. They run on a thread of
// their own, so that this one hears a further signal and hurries them.
void wait_for_ending() {
    endingSignal = next_ending_signal();
    if (!start_detached_thread(say_last_words)) {
        say_last_words();  // without the hurry
    }
    for (;;) {
        next_ending_signal();
        endingHurry();
    }
}

}  // namespace

void platform_take_instances_turn(FILE* log) { turn_lock(log, F_WRLCK); }
void platform_end_instances_turn(FILE* log) { turn_lock(log, F_UNLCK); }

// Only the Windows runtime's text-mode open drops a Ctrl+Z.
void platform_trim_log_end_inturn(FILE*) {}

void platform_on_ending(void (*lastWords)(), void (*hurry)()) {
    sigset_t set = ending_signals();
    if (sigisemptyset(&set) == 1) {
        return;
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    endingWords = lastWords;
    endingHurry = hurry;
    endingSet = set;
    if (!start_detached_thread(wait_for_ending)) {
        // Without the thread the signals end the program as they always have.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

void platform_lock_state() { pthread_mutex_lock(&stateLock); }
void platform_unlock_state() { pthread_mutex_unlock(&stateLock); }

namespace {

pthread_cond_t stateChanged;
pthread_once_t stateChangedMade = PTHREAD_ONCE_INIT;

// On the monotonic clock, so that a clock set back does not stretch a wait.
void make_state_changed() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&stateChanged, &attributes);
    pthread_condattr_destroy(&attributes);
}

}  // namespace

void platform_wait_state_inlock(uint64_t us) {
    pthread_once(&stateChangedMade, make_state_changed);
    if (us == 0) {
        pthread_cond_wait(&stateChanged, &stateLock);
        return;
    }
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    uint64_t ns = static_cast<uint64_t>(until.tv_nsec) + (us % 1000000u) * 1000u;
    until.tv_sec += static_cast<time_t>(us / 1000000u + ns / 1000000000u);
    until.tv_nsec = static_cast<long>(ns % 1000000000u);
    pthread_cond_timedwait(&stateChanged, &stateLock, &until);
}

void platform_wake_state_waiters() {
    pthread_once(&stateChangedMade, make_state_changed);
    pthread_cond_broadcast(&stateChanged);
}

bool platform_start_thread(void (*body)()) { return start_detached_thread(body); }

uint64_t platform_monotonic_us() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void platform_sleep_ms(uint32_t milliseconds) {
    struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
