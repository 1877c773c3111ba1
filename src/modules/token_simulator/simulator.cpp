// A stand-in for the token maker's module: enough Cryptoki, and the auxiliary table, for
// serial_capture to be tried by hand and tested. See docs/token-simulator.md for its script format.
#include "simulator.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "script.h"
#include "simulator_platform.h"

namespace {

struct TokenState {
    unsigned char serial[16];
    bool serialOnly;
    CK_RV failWith;
};

// Everything the calls share: a module's calls carry no context of their own.
struct Simulator {
    bool loaded = false;
    bool interactive = false;
    Script script;
    size_t nextStep = 0;
    unsigned long stepDone = 0;  // how many waits the current step has answered
    std::map<CK_SLOT_ID, TokenState> slots;
    FILE* trace = nullptr;
    bool traceClosed = false;    // the script has run out: "idle" stays the trace's last line
    CK_RV slotListFailure = CKR_OK;
    CK_ULONG slotListFailures = 0;
    // The standard module's: started by C_Initialize, stopped by C_Finalize or `uninitialize`.
    bool started = false;
    unsigned long stops = 0;        // ends a blocked wait
    CK_ULONG initializeFailures = 0;
    CK_RV tokenInfoFailure = CKR_OK;
    CK_ULONG tokenInfoPeriod = 1;
    CK_ULONG tokenInfoFailures = 0; // reads still to fail
    CK_ULONG tokenInfoReads = 0;    // since the token-info-fails step
};

Simulator sim;
// A standard module is called from more than one thread (the bridge waits on one of its own):
// this guards `sim` in the standard module's calls. Never destroyed: a wait may still hold it
// when the process ends.
std::mutex& simLock = *new std::mutex;
std::condition_variable& simStopped = *new std::condition_variable;

void trace_line(const char* format, ...) {
    if (sim.trace == nullptr || sim.traceClosed) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(sim.trace, format, args);
    va_end(args);
    std::fputc('\n', sim.trace);
    std::fflush(sim.trace);
}

void put_token(CK_SLOT_ID slot, const unsigned char (&serial)[16], bool serialOnly,
               CK_RV failWith) {
    TokenState& state = sim.slots[slot];
    std::memcpy(state.serial, serial, sizeof serial);
    state.serialOnly = serialOnly;
    state.failWith = failWith;
}

bool read_file(const char* path, std::string* text) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text->append(buffer, got);
    }
    std::fclose(file);
    return true;
}

// A script that cannot be read ends the process at the module's first call, before the
// program can take any step of it for what the writer meant.
void load() {
    if (sim.loaded) {
        return;
    }
    sim.loaded = true;
    const char* tracePath = std::getenv("QMSN_SIM_TRACE");
    if (tracePath != nullptr && tracePath[0] != '\0') {
        sim.trace = std::fopen(tracePath, "ab");
    }
    const char* scriptPath = std::getenv("QMSN_SIM_SCRIPT");
    if (scriptPath == nullptr || scriptPath[0] == '\0') {
        sim.interactive = true;
        std::fprintf(stderr, "token simulator: type a serial and Enter to present a token; "
                             "Ctrl+C ends\n");
        return;
    }
    std::string text;
    if (!read_file(scriptPath, &text)) {
        std::fprintf(stderr, "token simulator: cannot open script %s\n", scriptPath);
        std::exit(70);
    }
    ScriptError error;
    if (!parse_script(text, &sim.script, &error)) {
        std::fprintf(stderr, "token simulator: script line %u: \"%s\": %s\n", error.line,
                     error.word.c_str(), error.what.c_str());
        std::exit(70);
    }
    for (const PresentToken& token : sim.script.settings.present) {
        put_token(token.slot, token.serial, false, CKR_OK);
    }
    sim.initializeFailures = sim.script.settings.initializeFailures;
}

bool file_exists(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file != nullptr) {
        std::fclose(file);
    }
    return file != nullptr;
}

// A token arrives: event 1 in its slot.
void present(CK_SLOT_ID slot, const unsigned char (&serial)[16], bool serialOnly, CK_RV failWith,
             CK_SLOT_ID* slotOut, CK_ULONG* eventOut) {
    put_token(slot, serial, serialOnly, failWith);
    *slotOut = slot;
    *eventOut = 1;
}

// Each line typed is a token whose serial is that line, blank-padded to 16; an empty line
// presents nothing.
bool next_typed_token(CK_SLOT_ID* slot, CK_ULONG* event) {
    char line[256];
    do {
        if (std::fgets(line, sizeof line, stdin) == nullptr) {
            return false;
        }
        if (std::strchr(line, '\n') == nullptr) {
            // The rest of a line longer than the buffer is still this line, not another token.
            int c;
            do {
                c = std::fgetc(stdin);
            } while (c != '\n' && c != EOF);
        }
        line[std::strcspn(line, "\r\n")] = '\0';
    } while (line[0] == '\0');
    unsigned char serial[16];
    std::memset(serial, ' ', sizeof serial);
    std::memcpy(serial, line, strnlen(line, sizeof serial));
    present(0, serial, false, CKR_OK, slot, event);
    return true;
}

CK_RV CK_CALL sim_initialize(CK_VOID_PTR args) {
    std::lock_guard<std::mutex> hold(simLock);
    const CK_C_INITIALIZE_ARGS* given = static_cast<const CK_C_INITIALIZE_ARGS*>(args);
    bool osLocking = given != nullptr && (given->flags & CKF_OS_LOCKING_OK) != 0;
    trace_line(osLocking ? "C_Initialize os-locking" : "C_Initialize");
    if (sim.initializeFailures > 0) {
        --sim.initializeFailures;
        return sim.script.settings.initializeFailure;
    }
    CK_RV rv = sim.script.settings.initializeResult;
    sim.started = rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    return rv;
}

CK_RV CK_CALL sim_get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    trace_line("C_GetTokenInfo %lu", static_cast<unsigned long>(slot));
    auto found = sim.slots.find(slot);
    if (found == sim.slots.end()) {
        return CKR_TOKEN_NOT_PRESENT;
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

// --- The standard module's calls -----------------------------------------------------------
// Its script's insert and remove steps are taken one per blocking wait, or, when it cannot
// wait, one per look at the slots.

// Ends a wait blocked in the module, as a real module's C_Finalize does.
void stop_module() {
    sim.started = false;
    ++sim.stops;
    simStopped.notify_all();
}

CK_RV CK_CALL sim_finalize(CK_VOID_PTR) {
    std::lock_guard<std::mutex> hold(simLock);
    trace_line("C_Finalize");
    stop_module();
    return CKR_OK;
}

// Takes the next insert or remove step; false when the script has run out.
bool next_standard_step(CK_SLOT_ID* slot) {
    const std::vector<Step>& steps = sim.script.steps;
    while (sim.nextStep < steps.size()) {
        const Step& step = steps[sim.nextStep++];
        switch (step.kind) {
            case kInsert:
                put_token(step.slot, step.serial, false, CKR_OK);
                trace_line("insert %lu", static_cast<unsigned long>(step.slot));
                break;
            case kRemove:
                sim.slots.erase(step.slot);
                trace_line("remove %lu", static_cast<unsigned long>(step.slot));
                break;
            case kSlotListFails:
                sim.slotListFailure = step.value;
                sim.slotListFailures = step.repeat;
                trace_line("slot-list-fails");
                break;
            case kUninitialize:
                stop_module();
                trace_line("uninitialize");
                break;
            case kTokenInfoFails:
                sim.tokenInfoFailure = step.value;
                sim.tokenInfoPeriod = step.period;
                sim.tokenInfoFailures = step.repeat;
                sim.tokenInfoReads = 0;
                trace_line("token-info-fails");
                break;
            case kToken:
            case kEvent:
            case kUnreadable:
            case kWaitFails:
            case kWaitFailsForEver:
            case kSlowWaitFails:
            case kSlowWaitFailsForEver:
            case kEmptyWait:
            case kEmptyWaitForEver:
            case kBurst:
            case kPause:
            case kEnd:
                continue;  // the token maker's module's steps
        }
        *slot = step.slot;
        return true;
    }
    if (!sim.traceClosed) {
        trace_line("idle");
        sim.traceClosed = true;
    }
    return false;
}

CK_RV CK_CALL sim_get_slot_list(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
    std::lock_guard<std::mutex> hold(simLock);
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (!sim.started) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (tokenPresent == CK_TRUE && list == nullptr) {
        if (sim.slotListFailures > 0) {
            --sim.slotListFailures;
            return sim.slotListFailure;
        }
        if (sim.script.settings.slotEvents != kBlocking) {
            CK_SLOT_ID changed = 0;
            next_standard_step(&changed);
            if (!sim.started) {
                return CKR_CRYPTOKI_NOT_INITIALIZED;  // the step was `uninitialize`
            }
        }
    }
    CK_ULONG present = static_cast<CK_ULONG>(sim.slots.size());
    if (list != nullptr) {
        if (*count < present) {
            *count = present;
            return CKR_BUFFER_TOO_SMALL;
        }
        CK_ULONG at = 0;
        for (const auto& entry : sim.slots) {
            list[at++] = entry.first;
        }
    }
    *count = present;
    return CKR_OK;
}

// Reads fail now and then, from a token-info-fails step on.
CK_RV CK_CALL sim_standard_get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    std::lock_guard<std::mutex> hold(simLock);
    if (!sim.started) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (sim.tokenInfoFailures > 0 && ++sim.tokenInfoReads % sim.tokenInfoPeriod == 0) {
        --sim.tokenInfoFailures;
        trace_line("C_GetTokenInfo %lu fails", static_cast<unsigned long>(slot));
        return sim.tokenInfoFailure;
    }
    return sim_get_token_info(slot, info);
}

// Blocks until the module is stopped, then answers as a finalised module does.
CK_RV block_until_stopped(std::unique_lock<std::mutex>& hold) {
    unsigned long stops = sim.stops;
    simStopped.wait(hold, [&] { return sim.stops != stops; });
    return CKR_CRYPTOKI_NOT_INITIALIZED;
}

CK_RV CK_CALL sim_wait_for_slot_event(CK_FLAGS flags, CK_SLOT_ID* slot, CK_VOID_PTR) {
    std::unique_lock<std::mutex> hold(simLock);
    SlotEvents answer = sim.script.settings.slotEvents;
    if (answer == kUnsupported) {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    if (!sim.started) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (answer == kNoEvent || (flags & CKF_DONT_BLOCK) != 0) {
        return CKR_NO_EVENT;
    }
    if (answer == kFailing) {
        return CKR_DEVICE_ERROR;
    }
    if (answer == kAtOnce) {
        *slot = 0;
        return CKR_OK;
    }
    trace_line("C_WaitForSlotEvent");
    if (answer == kDeaf || !next_standard_step(slot)) {
        return block_until_stopped(hold);
    }
    return CKR_OK;
}

// --- The auxiliary table's wait ------------------------------------------------------------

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
        return CKR_ARGUMENTS_BAD;
    }
    if (sim.interactive) {
        if (next_typed_token(slot, event)) {
            return CKR_OK;
        }
        trace_line("idle");
        simulator_block_for_ever();
    }
    const std::vector<Step>& steps = sim.script.steps;
    while (sim.nextStep < steps.size()) {
        const Step& step = steps[sim.nextStep];
        bool forEver = step.kind == kWaitFailsForEver || step.kind == kSlowWaitFailsForEver ||
                       step.kind == kEmptyWaitForEver;
        if (sim.stepDone == step.repeat && !forEver) {
            sim.stepDone = 0;
            ++sim.nextStep;
            continue;
        }
        ++sim.stepDone;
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
            case kSlowWaitFails:
            case kSlowWaitFailsForEver:
                simulator_sleep_us(step.microseconds);
                return step.value;
            case kEmptyWait:
            case kEmptyWaitForEver:
                return CKR_OK;  // writing neither slot nor event
            case kBurst: {
                char digits[32];
                std::snprintf(digits, sizeof digits, "%s%0*lu", step.text.c_str(),
                              static_cast<int>(16 - step.text.size()), sim.stepDone);
                unsigned char serial[16];
                std::memcpy(serial, digits, sizeof serial);
                present(step.slot, serial, false, CKR_OK, slot, event);
                return CKR_OK;
            }
            case kPause:
                // Lets a test change the world (free a disk, say) between two steps.
                trace_line("paused");
                while (!file_exists(step.text.c_str())) {
                    simulator_sleep_briefly();
                }
                continue;
            case kEnd:
                std::exit(static_cast<int>(step.value));
            case kInsert:
            case kRemove:
            case kSlotListFails:
            case kUninitialize:
            case kTokenInfoFails:
                continue;  // the standard module's steps
        }
    }
    trace_line("idle");
    simulator_block_for_ever();
}

CK_FUNCTION_LIST functionList = [] {
    CK_FUNCTION_LIST list;
    std::memset(&list, 0, sizeof list);
    list.version = CK_VERSION{2, 20};
    list.C_Initialize = sim_initialize;
    list.C_GetTokenInfo = sim_get_token_info;
    return list;
}();

CK_FUNCTION_LIST standardFunctionList = [] {
    CK_FUNCTION_LIST list = functionList;
    list.C_Finalize = sim_finalize;
    list.C_GetSlotList = sim_get_slot_list;
    list.C_GetTokenInfo = sim_standard_get_token_info;
    list.C_WaitForSlotEvent = sim_wait_for_slot_event;
    return list;
}();

AUX_FUNCTION_LIST auxList = [] {
    AUX_FUNCTION_LIST list;
    std::memset(&list, 0, sizeof list);
    list.version = CK_VERSION{1, 0};
    list.WaitSlotEvent = sim_wait_slot_event;
    return list;
}();

CK_RV hand_out(CK_FUNCTION_LIST* table, CK_FUNCTION_LIST** list) {
    load();
    trace_line("C_GetFunctionList");
    *list = sim.script.settings.noFunctionList ? nullptr : table;
    return CKR_OK;
}

}  // namespace

CK_RV simulator_get_function_list(CK_FUNCTION_LIST** list) { return hand_out(&functionList, list); }

CK_RV simulator_get_standard_function_list(CK_FUNCTION_LIST** list) {
    return hand_out(&standardFunctionList, list);
}

CK_RV simulator_get_aux_function_list(AUX_FUNCTION_LIST** list) {
    load();
    trace_line("V_GetAuxFunctionList");
    if (sim.script.settings.noWaitEntry) {
        auxList.WaitSlotEvent = nullptr;
    }
    if (!sim.script.settings.noAuxTable) {
        *list = &auxList;
    }
    return sim.script.settings.auxResult;
}
