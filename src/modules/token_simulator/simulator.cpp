// The stand-in's shared part: loading the script, the trace, the token reads. See
// docs/token-simulator.md for its script format.
#include "simulator_state.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace token_simulator {

Simulator sim;
// Never destroyed: a wait may still hold them when the process ends.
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
    // Flushed after each line, so the trace keeps what was written even if the process then ends
    // abruptly.
    std::fflush(sim.trace);
}

// Takes finished text, not a format: a percent sign in it is written as it stands.
void trace_fault(const char* line) {
    if (sim.trace != nullptr) {
        std::fprintf(sim.trace, "%s\n", line);
        std::fflush(sim.trace);
    }
}

void put_token(CK_SLOT_ID slot, const unsigned char (&serial)[16], bool serialOnly,
               CK_RV failWith) {
    // Creates the slot's entry if there is none and otherwise overwrites the token there, so a
    // label changed earlier is lost. An entry in the map is what makes a token present.
    TokenState& state = sim.slots[slot];
    std::memcpy(state.serial, serial, sizeof serial);
    std::memset(state.label, ' ', sizeof state.label);
    // 14 characters with no terminator; the other 18 of the 32 stay blank.
    std::memcpy(state.label, "Stand-in token", 14);
    state.serialOnly = serialOnly;
    state.failWith = failWith;
}

namespace {

bool read_file(const char* path, std::string* text) {
    // Binary mode, so the parser gets the line ends as they are in the file.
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

}  // namespace

// A script that cannot be read ends the process at the module's first call, before the
// program can take any step of it for what the writer meant.
void load() {
    if (sim.loaded) {
        return;
    }
    // Set before the work, so the environment and the script are read once per process.
    sim.loaded = true;
    const char* tracePath = std::getenv("QMSN_SIM_TRACE");
    if (tracePath != nullptr && tracePath[0] != '\0') {
        // Appends, so lines from earlier runs stay. If the open fails, the pointer stays null and
        // tracing is simply off.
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
    // A copy to count down: sim_initialize uses it up while the parsed settings stay unchanged.
    sim.initializeFailures = sim.script.settings.initializeFailures;
}

// Takes simLock itself, and the mutex is not recursive, so a caller must not hold it. A refusal or
// counted failure returns early and leaves the started state as it was.
CK_RV CK_CALL sim_initialize(CK_VOID_PTR args) {
    std::lock_guard<std::mutex> hold(simLock);
    const CK_C_INITIALIZE_ARGS* given = static_cast<const CK_C_INITIALIZE_ARGS*>(args);
    bool osLocking = given != nullptr && (given->flags & CKF_OS_LOCKING_OK) != 0;
    trace_line(osLocking ? "C_Initialize os-locking" : "C_Initialize");
    if (osLocking && sim.script.settings.osLockingRefused) {
        return CKR_CANT_LOCK;
    }
    // With a count of 2, the first two calls that get here return the failure and the third gets
    // initializeResult. A CKR_CANT_LOCK answer above does not use up the count.
    if (sim.initializeFailures > 0) {
        --sim.initializeFailures;
        return sim.script.settings.initializeFailure;
    }
    CK_RV rv = sim.script.settings.initializeResult;
    sim.started = rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    sim.oneThread = sim.started && !osLocking;
    return rv;
}

// Takes no lock of its own: the standard module calls it with simLock held, having already taken
// its shift off the slot id.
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
    // For a serial-only token the caller's other fields keep whatever they held before the call.
    if (!state.serialOnly) {
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->label, state.label, sizeof info->label);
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

CK_FUNCTION_LIST common_function_list() {
    CK_FUNCTION_LIST list;
    // Entries not set below stay null, for the standard module to fill in or a client to find
    // missing.
    std::memset(&list, 0, sizeof list);
    list.version = CK_VERSION{2, 20};
    list.C_Initialize = sim_initialize;
    list.C_GetTokenInfo = sim_get_token_info;
    return list;
}

CK_RV hand_out(CK_FUNCTION_LIST* table, CK_FUNCTION_LIST** list) {
    // Must come first: it opens the trace the next line writes to and reads the setting that
    // decides the answer. With noFunctionList the result is still CKR_OK, but the pointer is null.
    load();
    trace_line("C_GetFunctionList");
    *list = sim.script.settings.noFunctionList ? nullptr : table;
    return CKR_OK;
}

}  // namespace token_simulator
