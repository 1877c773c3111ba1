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
#define SIM_EXPORT extern "C" __declspec(dllexport)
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
        pause();
    }
}
static void sleep_briefly() { usleep(5000); }
#endif

namespace {

enum StepKind { kToken, kEvent, kUnreadable, kWaitFails, kWaitFailsForEver, kBurst, kPause, kEnd };

struct Step {
    StepKind kind;
    CK_SLOT_ID slot;
    CK_ULONG value;       // event code, result, or count
    CK_ULONG repeat;      // how many waits the step answers
    unsigned char serial[16];
    bool serialOnly;      // C_GetTokenInfo writes nothing but serialNumber
    std::string text;     // a burst's serial prefix, a pause's file
};

struct TokenState {
    unsigned char serial[16];
    bool serialOnly;
    CK_RV failWith;
};

bool loaded = false;
bool interactive = false;
bool noFunctionList = false;
bool noAuxTable = false;
bool noWaitEntry = false;
CK_RV initializeResult = CKR_OK;
CK_RV auxResult = 0;
std::vector<Step> steps;
size_t nextStep = 0;
unsigned long stepDone = 0;  // how many waits the current step has answered
std::map<CK_SLOT_ID, TokenState> slots;
FILE* trace = nullptr;

void trace_line(const char* format, ...) {
    if (trace == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(trace, format, args);
    va_end(args);
    std::fputc('\n', trace);
    std::fflush(trace);
}

[[noreturn]] void script_error(unsigned line, const char* what) {
    std::fprintf(stderr, "token_simulator: script line %u: %s\n", line, what);
    std::exit(70);
}

unsigned long parse_number(const std::string& word, unsigned line) {
    if (word.empty()) {
        script_error(line, "a number is missing");
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(word.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || word[0] == '-') {
        script_error(line, "not a number");
    }
    return static_cast<unsigned long>(value);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "hex:" and 32 hex digits gives the 16 bytes as they are; "text:" and up to 16 characters
// gives those characters padded with blanks, as tokens pad their fields.
void parse_serial(const std::string& word, unsigned line, unsigned char (&serial)[16]) {
    std::memset(serial, ' ', sizeof serial);
    if (word.compare(0, 4, "hex:") == 0) {
        std::string digits = word.substr(4);
        if (digits.size() != 32) {
            script_error(line, "hex: takes exactly 32 hex digits");
        }
        for (size_t i = 0; i < 16; ++i) {
            int high = hex_digit(digits[2 * i]);
            int low = hex_digit(digits[2 * i + 1]);
            if (high < 0 || low < 0) {
                script_error(line, "not a hex digit");
            }
            serial[i] = static_cast<unsigned char>(high * 16 + low);
        }
    } else if (word.compare(0, 5, "text:") == 0) {
        std::string text = word.substr(5);
        if (text.size() > 16) {
            script_error(line, "text: takes at most 16 characters");
        }
        std::memcpy(serial, text.data(), text.size());
    } else {
        script_error(line, "a serial is hex:<32 digits> or text:<up to 16 characters>");
    }
}

std::vector<std::string> split(const std::string& line, size_t most) {
    std::vector<std::string> words;
    size_t at = 0;
    while (words.size() + 1 < most) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) {
            return words;
        }
        size_t end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) {
            return words;
        }
        at = end;
    }
    // The last word takes the rest of the line as it is, blanks and all.
    at = line.find_first_not_of(" \t", at);
    if (at != std::string::npos) {
        words.push_back(line.substr(at));
    }
    return words;
}

void parse_line(const std::string& text, unsigned line) {
    std::vector<std::string> words = split(text, 3);
    if (words.empty() || words[0][0] == '#') {
        return;
    }
    const std::string& verb = words[0];
    auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
    Step step{kToken, 0, 0, 1, {}, false, std::string()};
    if (verb == "initialize") {
        initializeResult = parse_number(word(1), line);
    } else if (verb == "aux-result") {
        auxResult = parse_number(word(1), line);
    } else if (verb == "null" && word(1) == "function-list") {
        noFunctionList = true;
    } else if (verb == "null" && word(1) == "aux-table") {
        noAuxTable = true;
    } else if (verb == "null" && word(1) == "wait-entry") {
        noWaitEntry = true;
    } else if (verb == "token" || verb == "serial-only-token") {
        step.slot = parse_number(word(1), line);
        parse_serial(word(2), line, step.serial);
        step.serialOnly = verb == "serial-only-token";
        steps.push_back(step);
    } else if (verb == "event") {
        step.kind = kEvent;
        std::vector<std::string> three = split(text, 4);
        step.slot = parse_number(three.size() > 1 ? three[1] : "", line);
        step.value = parse_number(three.size() > 2 ? three[2] : "", line);
        steps.push_back(step);
    } else if (verb == "unreadable-token") {
        step.kind = kUnreadable;
        std::vector<std::string> three = split(text, 4);
        step.slot = parse_number(three.size() > 1 ? three[1] : "", line);
        step.value = parse_number(three.size() > 2 ? three[2] : "", line);
        steps.push_back(step);
    } else if (verb == "wait-fails") {
        step.kind = kWaitFails;
        std::vector<std::string> three = split(text, 4);
        step.value = parse_number(three.size() > 1 ? three[1] : "", line);
        step.repeat = three.size() > 2 ? parse_number(three[2], line) : 1;
        steps.push_back(step);
    } else if (verb == "wait-fails-for-ever") {
        step.kind = kWaitFailsForEver;
        step.value = parse_number(word(1), line);
        steps.push_back(step);
    } else if (verb == "burst") {
        step.kind = kBurst;
        std::vector<std::string> four = split(text, 5);
        step.slot = parse_number(four.size() > 1 ? four[1] : "", line);
        step.repeat = parse_number(four.size() > 2 ? four[2] : "", line);
        step.text = four.size() > 3 ? four[3] : "";
        if (step.text.size() > 15) {
            script_error(line, "a burst's prefix leaves room for at least one digit");
        }
        steps.push_back(step);
    } else if (verb == "pause-until") {
        step.kind = kPause;
        step.text = word(1) + (words.size() > 2 ? " " + words[2] : "");
        steps.push_back(step);
    } else if (verb == "end-process") {
        step.kind = kEnd;
        step.value = parse_number(word(1), line);
        steps.push_back(step);
    } else {
        script_error(line, "unknown step");
    }
}

void load() {
    if (loaded) {
        return;
    }
    loaded = true;
    const char* tracePath = std::getenv("QMSN_SIM_TRACE");
    if (tracePath != nullptr && tracePath[0] != '\0') {
        trace = std::fopen(tracePath, "ab");
    }
    const char* scriptPath = std::getenv("QMSN_SIM_SCRIPT");
    if (scriptPath == nullptr || scriptPath[0] == '\0') {
        interactive = true;
        return;
    }
    FILE* script = std::fopen(scriptPath, "rb");
    if (script == nullptr) {
        std::fprintf(stderr, "token_simulator: cannot open script %s\n", scriptPath);
        std::exit(70);
    }
    std::string text;
    unsigned line = 1;
    for (int c = std::fgetc(script);; c = std::fgetc(script)) {
        if (c == EOF || c == '\n') {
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

bool file_exists(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file != nullptr) {
        std::fclose(file);
    }
    return file != nullptr;
}

void present(CK_SLOT_ID slot, const unsigned char (&serial)[16], bool serialOnly, CK_RV failWith,
             CK_SLOT_ID* slotOut, CK_ULONG* eventOut) {
    TokenState& state = slots[slot];
    std::memcpy(state.serial, serial, sizeof serial);
    state.serialOnly = serialOnly;
    state.failWith = failWith;
    *slotOut = slot;
    *eventOut = 1;
}

// Each line typed is a token whose serial is that line, blank-padded to 16.
bool next_typed_token(CK_SLOT_ID* slot, CK_ULONG* event) {
    char line[256];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return false;
    }
    line[std::strcspn(line, "\r\n")] = '\0';
    unsigned char serial[16];
    std::memset(serial, ' ', sizeof serial);
    std::memcpy(serial, line, strnlen(line, sizeof serial));
    present(0, serial, false, CKR_OK, slot, event);
    return true;
}

CK_RV CK_CALL sim_initialize(CK_VOID_PTR) {
    trace_line("C_Initialize");
    return initializeResult;
}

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
    if (!state.serialOnly) {
        std::memset(info, 0, sizeof *info);
        std::memset(info->label, ' ', sizeof info->label);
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
    static CK_ULONG* firstExtra = nullptr;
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

CK_RV CK_CALL sim_wait_slot_event(CK_FLAGS flags, CK_SLOT_ID* slot, CK_ULONG* event,
                                  CK_ULONG* extra, CK_VOID_PTR reserved) {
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
        if (stepDone == step.repeat && step.kind != kWaitFailsForEver) {
            stepDone = 0;
            ++nextStep;
            continue;
        }
        ++stepDone;
        switch (step.kind) {
            case kToken:
                present(step.slot, step.serial, step.serialOnly, CKR_OK, slot, event);
                return CKR_OK;
            case kUnreadable:
                present(step.slot, step.serial, false, step.value, slot, event);
                return CKR_OK;
            case kEvent:
                *slot = step.slot;
                *event = step.value;
                return CKR_OK;
            case kWaitFails:
            case kWaitFailsForEver:
                return step.value;
            case kBurst: {
                char digits[32];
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
                while (!file_exists(step.text.c_str())) {
                    sleep_briefly();
                }
                continue;
            case kEnd:
                std::exit(static_cast<int>(step.value));
        }
    }
    trace_line("idle");
    block_for_ever();
    return CKR_OK;
}

CK_FUNCTION_LIST functionList = [] {
    CK_FUNCTION_LIST list;
    std::memset(&list, 0, sizeof list);
    list.version = CK_VERSION{2, 20};
    list.C_Initialize = sim_initialize;
    list.C_GetTokenInfo = sim_get_token_info;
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
    sim_dependency_entry();
#endif
    load();
    trace_line("C_GetFunctionList");
    *list = noFunctionList ? nullptr : &functionList;
    return CKR_OK;
}
#endif

#if !defined(SIM_WITHOUT_V_GETAUXFUNCTIONLIST)
SIM_EXPORT CK_RV CK_CALL V_GetAuxFunctionList(AUX_FUNCTION_LIST** list) {
    load();
    trace_line("V_GetAuxFunctionList");
    if (noWaitEntry) {
        auxList.WaitSlotEvent = nullptr;
    }
    if (!noAuxTable) {
        *list = &auxList;
    }
    return auxResult;
}
#endif
