// A stand-in for the token maker's module: enough Cryptoki, and the auxiliary table, for
// serial_capture to be tried by hand and tested. See README.md for its script format.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cryptoki.h"

#if defined(_WIN32)
#include <windows.h>
// C linkage keeps the exported names unmangled, so that a program can look them up in the loaded
// module by their plain names.
#define SIM_EXPORT extern "C" __declspec(dllexport)
// Stands for a wait that nothing ends. The loop makes sure the function does not return even if
// the sleep does, since sim_wait_slot_event would otherwise go on to report an event that never
// came.
static void block_for_ever() {
    for (;;) {
        Sleep(INFINITE);
    }
}
static void sleep_briefly() { Sleep(5); }
#else
#include <unistd.h>
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
static void block_for_ever() {
    for (;;) {
        // pause() returns after a signal handler has run, so the loop puts the thread back to
        // sleep.
        pause();
    }
}
// In microseconds here and in milliseconds on Windows: 5 ms on both.
static void sleep_briefly() { usleep(5000); }
#endif

namespace {

// parse_line chooses the kind and one of two readers acts on it. sim_wait_slot_event answers from
// the kinds up to kEnd and passes over the last three; next_standard_step acts on those three and
// passes over the others.
enum StepKind {
    kToken, kEvent, kUnreadable, kWaitFails, kWaitFailsForEver, kBurst, kPause, kEnd,
    kInsert, kRemove,  // the standard module's: a token put in, or taken out,
    kSlotListFails     // or its slot list failing for a number of looks
};

// How the standard module's C_WaitForSlotEvent answers.
enum SlotEvents { kBlocking, kUnsupported, kNoEvent, kFailing };

// One script line that waits its turn. Which fields count depends on the kind: an unreadable token
// uses slot and value but leaves serial as zeros, and a burst builds its serials from text and the
// running count, not from serial.
struct Step {
    StepKind kind;
    CK_SLOT_ID slot;
    CK_ULONG value;       // event code, result, or count
    // parse_line starts it at 1. With 0, sim_wait_slot_event goes past the step without answering
    // a single wait.
    CK_ULONG repeat;      // how many waits the step answers
    unsigned char serial[16];
    bool serialOnly;      // C_GetTokenInfo writes nothing but serialNumber
    std::string text;     // a burst's serial prefix, a pause's file
};

// What sim_get_token_info will answer for one slot. Any failWith but CKR_OK is returned as it is
// and nothing is written to the caller's structure.
struct TokenState {
    unsigned char serial[16];
    bool serialOnly;
    CK_RV failWith;
};

bool loaded = false;
bool interactive = false;
// The three "no" flags come from the script's "null" lines and take effect when the exported
// functions hand out their tables, not at the waits.
bool noFunctionList = false;
bool noAuxTable = false;
bool noWaitEntry = false;
SlotEvents slotEvents = kBlocking;
#if defined(SIM_STANDARD_ONLY)
bool idleTraced = false;
// The result and the number of looks still to fail, set by a slot-list-fails step and counted down
// in sim_get_slot_list.
CK_RV slotListFailure = CKR_OK;
CK_ULONG slotListFailures = 0;
#endif
CK_RV initializeResult = CKR_OK;
CK_RV auxResult = 0;
std::vector<Step> steps;
// Index of the current step. The script is walked once and not rewound; both kinds of wait move
// this same index.
size_t nextStep = 0;
unsigned long stepDone = 0;  // how many waits the current step has answered
// The tokens now present, by slot number. sim_wait_slot_event adds or overwrites entries but does
// not take any out; only a remove step erases one. Being an ordered map, it also gives the slot
// list in ascending order.
std::map<CK_SLOT_ID, TokenState> slots;
FILE* trace = nullptr;

bool traceClosed = false;  // the script has run out: "idle" stays the trace's last line

// Does nothing when no trace file is open, so callers need no check of their own.
void trace_line(const char* format, ...) {
    if (trace == nullptr || traceClosed) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(trace, format, args);
    va_end(args);
    std::fputc('\n', trace);
    // Flushed line by line, so that a test can read the trace while the module is blocked, and
    // nothing is lost if the process is killed there.
    std::fflush(trace);
}

// One script line as it is read, word by word.
struct LineReader {
    // The line is kept whole and only `at` moves, because serials after "text:" and paths need the
    // blanks that word-by-word reading drops.
    std::string text;
    unsigned line;
    size_t at;
};

// Quotes the word that failed, so that the person writing the script sees which one.
[[noreturn]] void script_error(const LineReader& reader, const std::string& word,
                               const char* what) {
    std::fprintf(stderr, "token_simulator: script line %u: \"%s\": %s\n", reader.line,
                 word.c_str(), what);
    // The same status as for a script that cannot be opened. Leaving here spares every caller an
    // error path: code after a call can rely on the word having been good.
    std::exit(70);
}

// The next word; false at the end of the line or at a "#", which starts a comment.
bool next_word(LineReader* reader, std::string* word) {
    size_t start = reader->text.find_first_not_of(" \t", reader->at);
    // A "#" counts only where a word would start: in "a#b" it is part of the word.
    if (start == std::string::npos || reader->text[start] == '#') {
        // Moved to the end, so that later calls for this line go on returning false instead of
        // reading into the comment.
        reader->at = reader->text.size();
        return false;
    }
    size_t end = reader->text.find_first_of(" \t", start);
    if (end == std::string::npos) {
        end = reader->text.size();
    }
    *word = reader->text.substr(start, end - start);
    reader->at = end;
    return true;
}

// Everything after the blanks that follow the last word, as it is.
std::string rest_of_line(LineReader* reader) {
    size_t start = reader->text.find_first_not_of(" \t", reader->at);
    reader->at = reader->text.size();
    return start == std::string::npos ? std::string() : reader->text.substr(start);
}

// Called after every verb's own words, so a surplus word stops the script rather than being
// dropped. After "text:" serials and pause paths there is nothing left to find, since both take
// the whole line.
void end_of_line(LineReader* reader) {
    std::string word;
    if (next_word(reader, &word)) {
        script_error(*reader, word, "unexpected after the step (a comment starts with #)");
    }
}

// Returns -1 for anything but a hex digit; callers must test for it before using the value in
// sums.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal, or "0x" and hex digits; leading zeros are decimal still, never octal.
CK_ULONG parse_number(const LineReader& reader, const std::string& word, const char* what) {
    // "0x" alone is too short to count as hex; it is read as decimal and fails at the "x".
    bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    unsigned base = hex ? 16 : 10;
    unsigned long long value = 0;
    // The largest CK_ULONG, whose width differs between platforms; the same number can be in range
    // on one and out of range on another.
    const unsigned long long most = static_cast<CK_ULONG>(~static_cast<CK_ULONG>(0));
    for (size_t i = hex ? 2 : 0; i < word.size(); ++i) {
        int digit = hex ? hex_digit(word[i]) : (word[i] >= '0' && word[i] <= '9' ? word[i] - '0' : -1);
        if (digit < 0) {
            script_error(reader, word, what);
        }
        // Tested before multiplying, so the sum itself cannot overflow. With a 32-bit CK_ULONG and
        // 429496729 read so far, a next digit 5 gives the limit (4294967295 - 5) / 10 = 429496729
        // and passes, while a 6 gives 429496728 and is refused.
        if (value > (most - static_cast<unsigned>(digit)) / base) {
            script_error(reader, word, "out of range");
        }
        value = value * base + static_cast<unsigned>(digit);
    }
    if (word.empty()) {
        script_error(reader, word, what);
    }
    return static_cast<CK_ULONG>(value);
}

// When the line has no further word, the error quotes the step's verb, as there is no failed word
// to show.
CK_ULONG next_number(LineReader* reader, const std::string& step, const char* missing) {
    std::string word;
    if (!next_word(reader, &word)) {
        script_error(*reader, step, missing);
    }
    return parse_number(*reader, word, "not a number (decimal, or 0x and hex digits)");
}

// "hex:" and 32 hex digits gives the 16 bytes as they are; "text:" and up to 16 characters,
// the rest of the line with its blanks and any "#", gives those characters padded with
// blanks, as tokens pad their fields.
void next_serial(LineReader* reader, const std::string& step, unsigned char (&serial)[16]) {
    // Blanks first, so that a short text needs only its own characters copied over them.
    std::memset(serial, ' ', sizeof serial);
    size_t start = reader->text.find_first_not_of(" \t", reader->at);
    // Looked at before next_word, which would cut the text at its first blank or take a "#" in it
    // for a comment.
    if (start != std::string::npos && reader->text.compare(start, 5, "text:") == 0) {
        // The text starts right after the colon, so "text: AB" gives a serial that begins with a
        // blank, and "text:" with nothing after it gives 16 blanks.
        reader->at = start + 5;
        std::string text = reader->text.substr(reader->at);
        reader->at = reader->text.size();
        if (text.size() > 16) {
            script_error(*reader, "text:" + text, "text: takes at most 16 characters");
        }
        std::memcpy(serial, text.data(), text.size());
        return;
    }
    std::string word;
    if (!next_word(reader, &word)) {
        script_error(*reader, step, "a serial is missing: hex:<32 digits> or text:<up to 16>");
    }
    if (word.compare(0, 4, "hex:") != 0) {
        script_error(*reader, word, "a serial is hex:<32 digits> or text:<up to 16 characters>");
    }
    std::string digits = word.substr(4);
    if (digits.size() != 32) {
        script_error(*reader, word, "hex: takes exactly 32 hex digits");
    }
    for (size_t i = 0; i < 16; ++i) {
        // Two digits make a byte, the high one first: "4F" gives 4 * 16 + 15 = 79.
        int high = hex_digit(digits[2 * i]);
        int low = hex_digit(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            script_error(*reader, word, "not a hex digit");
        }
        serial[i] = static_cast<unsigned char>(high * 16 + low);
    }
}

// Reads one line into either a setting, which takes effect at once wherever it stands in the
// script, or a step, which is queued in order. Blank lines and comment lines give neither. Any
// mistake ends the process through script_error.
void parse_line(const std::string& text, unsigned line) {
    LineReader reader{text, line, 0};
    std::string verb;
    if (!next_word(&reader, &verb)) {
        return;
    }
    // The defaults are a token step that answers one wait, so the token verbs below need not set
    // the kind.
    Step step{kToken, 0, 0, 1, {}, false, std::string()};
    std::string word;
    if (verb == "initialize") {
        initializeResult = next_number(&reader, verb, "a result is missing");
    } else if (verb == "aux-result") {
        auxResult = next_number(&reader, verb, "a result is missing");
    } else if (verb == "null") {
        if (!next_word(&reader, &word)) {
            script_error(reader, verb, "function-list, aux-table or wait-entry is missing");
        }
        if (word == "function-list") {
            noFunctionList = true;
        } else if (word == "aux-table") {
            noAuxTable = true;
        } else if (word == "wait-entry") {
            noWaitEntry = true;
        } else {
            script_error(reader, word, "not function-list, aux-table or wait-entry");
        }
    } else if (verb == "token" || verb == "serial-only-token") {
        step.slot = next_number(&reader, verb, "a slot number is missing");
        next_serial(&reader, verb, step.serial);
        step.serialOnly = verb == "serial-only-token";
    } else if (verb == "event" || verb == "unreadable-token") {
        step.kind = verb == "event" ? kEvent : kUnreadable;
        // An event step touches only the wait's answer, not `slots`. If no token was put in that
        // slot before, C_GetTokenInfo then says that no token is present.
        step.slot = next_number(&reader, verb, "a slot number is missing");
        step.value = next_number(&reader, verb, verb == "event" ? "an event code is missing"
                                                              : "a result is missing");
    } else if (verb == "wait-fails") {
        step.kind = kWaitFails;
        step.value = next_number(&reader, verb, "a result is missing");
        // The count may be left out; the step then fails one wait.
        if (next_word(&reader, &word)) {
            step.repeat = parse_number(reader, word, "not a count");
        }
    } else if (verb == "wait-fails-for-ever") {
        step.kind = kWaitFailsForEver;
        step.value = next_number(&reader, verb, "a result is missing");
    } else if (verb == "burst") {
        step.kind = kBurst;
        step.slot = next_number(&reader, verb, "a slot number is missing");
        step.repeat = next_number(&reader, verb, "a count is missing");
        if (next_word(&reader, &word)) {
            // Fifteen characters leave one of the serial's 16 for the running number.
            if (word.size() > 15) {
                script_error(reader, word, "a burst's prefix leaves room for at least one digit");
            }
            step.text = word;
        }
    } else if (verb == "pause-until") {
        step.kind = kPause;
        // Taken whole, so that the path may hold blanks; for the same reason a comment cannot
        // follow it.
        step.text = rest_of_line(&reader);
        if (step.text.empty()) {
            script_error(reader, verb, "the path of the file to wait for is missing");
        }
    } else if (verb == "end-process") {
        step.kind = kEnd;
        if (!next_word(&reader, &word)) {
            script_error(reader, verb, "an exit status is missing");
        }
        step.value = parse_number(reader, word, "not an exit status");
        if (step.value > 255) {
            script_error(reader, word, "an exit status is 0 to 255");
        }
    } else if (verb == "insert" || verb == "present") {
        // "insert" is queued and happens at a later wait or look, while "present" fills the slot
        // now, so its token is there before the program's first call.
        step.kind = kInsert;
        step.slot = next_number(&reader, verb, "a slot number is missing");
        next_serial(&reader, verb, step.serial);
        if (verb == "present") {
            TokenState& state = slots[step.slot];
            std::memcpy(state.serial, step.serial, sizeof step.serial);
            state.serialOnly = false;
            state.failWith = CKR_OK;
        }
    } else if (verb == "remove") {
        step.kind = kRemove;
        step.slot = next_number(&reader, verb, "a slot number is missing");
    } else if (verb == "slot-list-fails") {
        step.kind = kSlotListFails;
        step.value = next_number(&reader, verb, "a result is missing");
        step.repeat = next_number(&reader, verb, "a count is missing");
    } else if (verb == "slot-events") {
        if (!next_word(&reader, &word)) {
            script_error(reader, verb, "blocking, unsupported, no-event or failing is missing");
        }
        if (word == "blocking") {
            slotEvents = kBlocking;
        } else if (word == "unsupported") {
            slotEvents = kUnsupported;
        } else if (word == "no-event") {
            slotEvents = kNoEvent;
        } else if (word == "failing") {
            slotEvents = kFailing;
        } else {
            script_error(reader, word, "not blocking, unsupported, no-event or failing");
        }
    } else {
        script_error(reader, verb, "unknown step");
    }
    end_of_line(&reader);
    // These verbs have already done their work above. Queued as well, they would act as steps:
    // "present", for one, would insert its token a second time.
    bool setting = verb == "initialize" || verb == "aux-result" || verb == "null" ||
                   verb == "present" || verb == "slot-events";
    if (!setting) {
        steps.push_back(step);
    }
}

// Both exported functions call this first, so it does not matter which of them the program asks
// for first. The environment and the script are read once per process.
void load() {
    if (loaded) {
        return;
    }
    loaded = true;
    const char* tracePath = std::getenv("QMSN_SIM_TRACE");
    if (tracePath != nullptr && tracePath[0] != '\0') {
        // Opened for appending, so that several processes in turn can add to one trace. If it
        // cannot be opened, trace stays null and the module works without one.
        trace = std::fopen(tracePath, "ab");
    }
    const char* scriptPath = std::getenv("QMSN_SIM_SCRIPT");
    // An empty variable counts as unset: the tokens then come from the keyboard.
    if (scriptPath == nullptr || scriptPath[0] == '\0') {
        interactive = true;
        std::fprintf(stderr, "token simulator: type a serial and Enter to present a token; "
                             "Ctrl+C ends\n");
        return;
    }
    FILE* script = std::fopen(scriptPath, "rb");
    if (script == nullptr) {
        std::fprintf(stderr, "token_simulator: cannot open script %s\n", scriptPath);
        std::exit(70);
    }
    std::string text;
    unsigned line = 1;
    // The end of the file ends a line as a line feed does, so a last line without one is still
    // parsed. After a final line feed this gives one more, empty line, which parse_line ignores.
    for (int c = std::fgetc(script);; c = std::fgetc(script)) {
        if (c == EOF || c == '\n') {
            // Lets scripts with CR LF line ends through; otherwise the CR would become part of the
            // last word or serial.
            if (!text.empty() && text.back() == '\r') {
                text.pop_back();
            }
            parse_line(text, line++);
            text.clear();
            if (c == EOF) {
                break;
            }
        } else {
            text.push_back(static_cast<char>(c));
        }
    }
    std::fclose(script);
}

// True only if the file can be opened for reading, so one that exists but is not readable counts
// as absent.
bool file_exists(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file != nullptr) {
        std::fclose(file);
    }
    return file != nullptr;
}

// Puts the token in its slot before the wait returns, so that the C_GetTokenInfo the program makes
// next finds it. A token already in the slot is replaced. The event code is 1, which run_capture
// takes for an arrival.
void present(CK_SLOT_ID slot, const unsigned char (&serial)[16], bool serialOnly, CK_RV failWith,
             CK_SLOT_ID* slotOut, CK_ULONG* eventOut) {
    TokenState& state = slots[slot];
    std::memcpy(state.serial, serial, sizeof serial);
    state.serialOnly = serialOnly;
    state.failWith = failWith;
    *slotOut = slot;
    *eventOut = 1;
}

// Each line typed is a token whose serial is that line, blank-padded to 16; an empty line
// presents nothing.
bool next_typed_token(CK_SLOT_ID* slot, CK_ULONG* event) {
    // Blocks on standard input in place of a token's arrival. False means that the input has ended
    // or failed, and no token is presented.
    char line[256];
    do {
        if (std::fgets(line, sizeof line, stdin) == nullptr) {
            return false;
        }
        line[std::strcspn(line, "\r\n")] = '\0';
    } while (line[0] == '\0');
    unsigned char serial[16];
    std::memset(serial, ' ', sizeof serial);
    // At most 16 characters are copied, without a terminating zero: a longer line is cut and a
    // shorter one keeps its blanks.
    std::memcpy(serial, line, strnlen(line, sizeof serial));
    // Typed tokens all go to slot 0, each replacing the one before.
    present(0, serial, false, CKR_OK, slot, event);
    return true;
}

// Notes in the trace whether the caller allowed OS locking, then gives the scripted result. Null
// arguments are accepted and count as no locking flag.
CK_RV CK_CALL sim_initialize(CK_VOID_PTR args) {
    const CK_C_INITIALIZE_ARGS* given = static_cast<const CK_C_INITIALIZE_ARGS*>(args);
    bool osLocking = given != nullptr && (given->flags & CKF_OS_LOCKING_OK) != 0;
    trace_line(osLocking ? "C_Initialize os-locking" : "C_Initialize");
    return initializeResult;
}

#if defined(SIM_STANDARD_ONLY)
// The standard module's calls. Its script's insert and remove steps are taken one per
// blocking wait, or, when it cannot wait, one per look at the slots.
CK_RV CK_CALL sim_finalize(CK_VOID_PTR) {
    trace_line("C_Finalize");
    return CKR_OK;
}

// Takes the next insert or remove step; false when the script has run out.
bool next_standard_step(CK_SLOT_ID* slot) {
    while (nextStep < steps.size()) {
        const Step& step = steps[nextStep++];
        if (step.kind == kInsert) {
            TokenState& state = slots[step.slot];
            std::memcpy(state.serial, step.serial, sizeof step.serial);
            state.serialOnly = false;
            state.failWith = CKR_OK;
            trace_line("insert %lu", static_cast<unsigned long>(step.slot));
        } else if (step.kind == kRemove) {
            slots.erase(step.slot);
            trace_line("remove %lu", static_cast<unsigned long>(step.slot));
        } else if (step.kind == kSlotListFails) {
            // The look that takes this step is still answered; the failures start with the next
            // one. With a count of 3, the three looks after it fail and the fourth works again.
            slotListFailure = step.value;
            slotListFailures = step.repeat;
            trace_line("slot-list-fails");
        } else {
            continue;
        }
        *slot = step.slot;
        return true;
    }
    // Callers come here at each look once the steps are used up, so "idle" is written once and the
    // trace is then closed behind it.
    if (!idleTraced) {
        trace_line("idle");
        idleTraced = true;
        traceClosed = true;
    }
    return false;
}

// Follows Cryptoki's two-call pattern: a null list asks for the number, a second call fetches the
// slots. `slots` holds only slots with a token, so the list is the same whether or not
// tokenPresent is set.
CK_RV CK_CALL sim_get_slot_list(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // Only the call that asks for the number counts as a look. If the fetching call took a step
    // too, the set could change between the two and no longer fit the caller's buffer.
    if (tokenPresent == CK_TRUE && list == nullptr) {
        // Comes before the step is taken, so the script stands still while looks are failing.
        if (slotListFailures > 0) {
            --slotListFailures;
            return slotListFailure;
        }
        // A module that can block moves its script in sim_wait_for_slot_event instead; doing it
        // here as well would use up two steps for one change.
        if (slotEvents != kBlocking) {
            CK_SLOT_ID changed = 0;
            next_standard_step(&changed);
        }
    }
    CK_ULONG present = static_cast<CK_ULONG>(slots.size());
    if (list != nullptr) {
        if (*count < present) {
            *count = present;
            return CKR_BUFFER_TOO_SMALL;
        }
        CK_ULONG at = 0;
        for (const auto& entry : slots) {
            list[at++] = entry.first;
        }
    }
    *count = present;
    return CKR_OK;
}

// Only the blocking setting takes steps here. The other answers return before the trace line, so
// polling does not fill the trace.
CK_RV CK_CALL sim_wait_for_slot_event(CK_FLAGS flags, CK_SLOT_ID* slot, CK_VOID_PTR) {
    if (slotEvents == kUnsupported) {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    // A caller that asks not to block is told there is no event, and the script does not move,
    // whatever step comes next.
    if (slotEvents == kNoEvent || (flags & CKF_DONT_BLOCK) != 0) {
        return CKR_NO_EVENT;
    }
    if (slotEvents == kFailing) {
        return 0x00000030UL;  // CKR_DEVICE_ERROR
    }
    trace_line("C_WaitForSlotEvent");
    if (!next_standard_step(slot)) {
        block_for_ever();
    }
    return CKR_OK;
}
#endif

// Answers from what was last put in the slot: a slot without an entry has no token, a scripted
// failure is returned untouched, and otherwise the structure is filled.
CK_RV CK_CALL sim_get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    trace_line("C_GetTokenInfo %lu", static_cast<unsigned long>(slot));
    auto found = slots.find(slot);
    if (found == slots.end()) {
        return 0x000000E0UL;  // CKR_TOKEN_NOT_PRESENT
    }
    const TokenState& state = found->second;
    if (state.failWith != CKR_OK) {
        return state.failWith;
    }
    // With serialOnly the rest of the structure keeps what the caller had in it, which shows
    // whether the caller relies on fields the module did not write.
    if (!state.serialOnly) {
        std::memset(info, 0, sizeof *info);
        std::memset(info->label, ' ', sizeof info->label);
        // The lengths leave out the terminating zero: the fields are blank-padded, not
        // zero-terminated.
        std::memcpy(info->label, "Stand-in token", 14);
        std::memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
        std::memcpy(info->manufacturerID, "serial_capture tests", 20);
        std::memset(info->model, ' ', sizeof info->model);
        std::memcpy(info->model, "simulator", 9);
        std::memset(info->utcTime, ' ', sizeof info->utcTime);
        // Non-zero right after the serial: a reader that runs past the field shows "*".
        std::memset(&info->flags, '*', sizeof info->flags);
        info->ulMaxPinLen = 32;
        info->ulMinPinLen = 4;
    }
    std::memcpy(info->serialNumber, state.serial, sizeof info->serialNumber);
    return CKR_OK;
}

// What the program must pass to every wait: no flags, no reserved pointer, the same `extra`
// each time, and a slot preset to all bits. Anything else is in the trace, for the tests.
void check_wait_arguments(CK_FLAGS flags, CK_SLOT_ID* slot, CK_ULONG* event, CK_ULONG* extra,
                          CK_VOID_PTR reserved) {
    // Remembers the first non-null `extra` for the life of the process, to compare later waits
    // with.
    static CK_ULONG* firstExtra = nullptr;
    // Gathers all the mistakes of one wait, so that it gives one line, such as "WaitSlotEvent
    // wrong argument: flags slot".
    std::string wrong;
    if (flags != 0) {
        wrong += " flags";
    }
    if (reserved != nullptr) {
        wrong += " reserved";
    }
    if (slot == nullptr || *slot != ~static_cast<CK_SLOT_ID>(0)) {
        wrong += " slot";
    }
    if (event == nullptr) {
        wrong += " event";
    }
    if (firstExtra == nullptr) {
        firstExtra = extra;
    }
    if (extra == nullptr || extra != firstExtra) {
        wrong += " extra";
    }
    if (wrong.empty()) {
        trace_line("WaitSlotEvent");
    } else {
        trace_line("WaitSlotEvent wrong argument:%s", wrong.c_str());
    }
}

// Answers one wait from the current step. The same step is used until it has answered `repeat`
// waits, and one call may run through several steps that give no answer. When the script or the
// typed input has run out, it blocks.
CK_RV CK_CALL sim_wait_slot_event(CK_FLAGS flags, CK_SLOT_ID* slot, CK_ULONG* event,
                                  CK_ULONG* extra, CK_VOID_PTR reserved) {
    // Traced before anything can return, so that a wait refused for a null pointer shows up too.
    // Other wrong arguments are only noted and the wait is answered as usual.
    check_wait_arguments(flags, slot, event, extra, reserved);
    if (slot == nullptr || event == nullptr) {
        return 0x00000007UL;  // CKR_ARGUMENTS_BAD
    }
    if (interactive) {
        if (next_typed_token(slot, event)) {
            return CKR_OK;
        }
        trace_line("idle");
        block_for_ever();
    }
    while (nextStep < steps.size()) {
        const Step& step = steps[nextStep];
        // A finished step is left at the start of the next wait. After "wait-fails 5 3", three
        // waits return 5; the fourth finds stepDone at 3, resets it and is answered by the step
        // that follows. kWaitFailsForEver is exempt, so nothing after it is reached.
        if (stepDone == step.repeat && step.kind != kWaitFailsForEver) {
            stepDone = 0;
            ++nextStep;
            continue;
        }
        // Counted before the step is carried out, so a burst's numbers start at 1.
        ++stepDone;
        switch (step.kind) {
            case kToken:
                present(step.slot, step.serial, step.serialOnly, CKR_OK, slot, event);
                return CKR_OK;
            case kUnreadable:
                // The wait itself succeeds; the scripted result comes only when the program reads
                // the token.
                present(step.slot, step.serial, false, step.value, slot, event);
                return CKR_OK;
            case kEvent:
                *slot = step.slot;
                *event = step.value;
                return CKR_OK;
            case kWaitFails:
            case kWaitFailsForEver:
                // Slot and event are left as the caller set them, as nothing has arrived.
                return step.value;
            case kBurst: {
                char digits[32];
                // The number is zero-padded to fill what the prefix leaves of 16 characters:
                // prefix "AB" gives AB00000000000001, then AB00000000000002, and so on up to the
                // count.
                std::snprintf(digits, sizeof digits, "%s%0*lu", step.text.c_str(),
                              static_cast<int>(16 - step.text.size()), stepDone);
                unsigned char serial[16];
                std::memcpy(serial, digits, sizeof serial);
                present(step.slot, serial, false, CKR_OK, slot, event);
                return CKR_OK;
            }
            case kPause:
                // Lets a test change the world (free a disk, say) between two steps.
                trace_line("paused");
                // Holds the program inside its wait, polling every 5 ms. The loop then goes on to
                // the next step, so the pause itself does not answer the wait.
                while (!file_exists(step.text.c_str())) {
                    sleep_briefly();
                }
                continue;
            case kEnd:
                std::exit(static_cast<int>(step.value));
            case kInsert:
            case kRemove:
            case kSlotListFails:
                continue;  // the standard module's steps
        }
    }
    trace_line("idle");
    block_for_ever();
    return CKR_OK;
}

// Filled by a lambda when the module is loaded, before a caller can ask for it. Entries not set
// here stay null, so a program must call only those that are.
CK_FUNCTION_LIST functionList = [] {
    CK_FUNCTION_LIST list;
    std::memset(&list, 0, sizeof list);
    list.version = CK_VERSION{2, 20};
    list.C_Initialize = sim_initialize;
    list.C_GetTokenInfo = sim_get_token_info;
#if defined(SIM_STANDARD_ONLY)
    list.C_Finalize = sim_finalize;
    list.C_GetSlotList = sim_get_slot_list;
    list.C_WaitForSlotEvent = sim_wait_for_slot_event;
#endif
    return list;
}();

AUX_FUNCTION_LIST auxList = [] {
    AUX_FUNCTION_LIST list;
    std::memset(&list, 0, sizeof list);
    list.version = CK_VERSION{1, 0};
    list.WaitSlotEvent = sim_wait_slot_event;
    return list;
}();

}  // namespace

#if defined(SIM_UNRESOLVED_IMPORT)
// Defined by no library the module is installed with: the module must fail to load.
extern "C" void sim_dependency_entry();
#endif

#if !defined(SIM_WITHOUT_C_GETFUNCTIONLIST)
SIM_EXPORT CK_RV CK_CALL C_GetFunctionList(CK_FUNCTION_LIST** list) {
#if defined(SIM_UNRESOLVED_IMPORT)
    // The call is what makes the module need the symbol; a declaration alone would leave no import
    // to resolve.
    sim_dependency_entry();
#endif
    // Must come before the trace line and the choice of table, since it opens the trace and reads
    // the script's "null" lines.
    load();
    trace_line("C_GetFunctionList");
    *list = noFunctionList ? nullptr : &functionList;
    // Success even when the table handed out is null, so that a caller's own check for null can be
    // tried.
    return CKR_OK;
}
#endif

#if !defined(SIM_WITHOUT_V_GETAUXFUNCTIONLIST)
SIM_EXPORT CK_RV CK_CALL V_GetAuxFunctionList(AUX_FUNCTION_LIST** list) {
    load();
    trace_line("V_GetAuxFunctionList");
    // Takes the wait out of the shared table itself, so the caller gets a table whose entry is
    // null.
    if (noWaitEntry) {
        auxList.WaitSlotEvent = nullptr;
    }
    // With "null aux-table" the caller's pointer is not written at all, unlike C_GetFunctionList,
    // which sets it to null.
    if (!noAuxTable) {
        *list = &auxList;
    }
    // Independent of the table: a script can have a failing result come with a usable table, or
    // success with none.
    return auxResult;
}
#endif
