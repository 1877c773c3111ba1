// The stand-in module's script: text in, the steps and settings out. Nothing here reads a
// file, writes a line or ends the process; the module does that with what comes back.
#ifndef TOKEN_SIMULATOR_SCRIPT_H
#define TOKEN_SIMULATOR_SCRIPT_H

#include <string>
#include <vector>

#include "cryptoki.h"

// A new kind is read in parse_step (script.cpp) and taken in the switches of maker_module.cpp
// and standard_module.cpp; the warnings the build treats as errors name any switch that
// misses it.
enum StepKind {
    // The token maker's module's, taken one per WaitSlotEvent:
    kToken, kEvent, kUnreadable, kWaitFails, kWaitFailsForEver, kBurst, kPause, kEnd,
    kSlowWaitFails, kSlowWaitFailsForEver, kEmptyWait, kEmptyWaitForEver,
    // the standard module's, taken one per blocking wait or look at the slots:
    kInsert, kRemove, kSlotListFails, kUninitialize, kTokenInfoFails, kTogether, kHold,
    kHoldForLooks, kSlowRead, kRelabel, kSlowDontBlock
};

// How the standard module's C_WaitForSlotEvent answers. kDeaf blocks and never reports (only
// C_Finalize ends it); kAtOnce answers CKR_OK at once, every time, with nothing changed.
enum SlotEvents { kBlocking, kUnsupported, kNoEvent, kFailing, kDeaf, kAtOnce };

// How the standard module's C_WaitForSlotEvent answers CKF_DONT_BLOCK: at once, with an event
// queued or CKR_NO_EVENT; as a plain wait, blocking all the same; or CKR_ARGUMENTS_BAD.
enum DontBlock { kDontBlockHonoured, kDontBlockIgnored, kDontBlockRefused };

// What the standard module's C_Finalize does: stops the module and ends a blocked wait with
// CKR_CRYPTOKI_NOT_INITIALIZED; stops it and leaves a blocked wait to go on and report after
// the next start; or never returns, leaving the module as it was.
enum FinalizeDoes { kFinalizeEndsWaits, kFinalizeLeavesWaits, kFinalizeHangs };

struct Step {
    StepKind kind = kToken;
    CK_SLOT_ID slot = 0;
    CK_ULONG value = 0;         // event code, result, exit status, count, or milliseconds
    CK_ULONG repeat = 1;        // how many waits the step answers (token-info-fails: reads)
    CK_ULONG period = 1;        // token-info-fails: every how many reads fails
    unsigned char serial[16] = {};
    bool serialOnly = false;    // C_GetTokenInfo writes nothing but serialNumber
    bool unreported = false;    // insert-unreported: its event is not queued (an `event` may)
    std::string text;           // a burst's serial prefix, a pause's file, a new label
    CK_ULONG microseconds = 0;  // how long a slow wait takes before it answers
};

// A token in its slot before the first call (`present`).
struct PresentToken {
    CK_SLOT_ID slot;
    unsigned char serial[16];
};

struct ScriptSettings {
    CK_RV initializeResult = CKR_OK;
    CK_RV initializeFailure = CKR_OK;  // what the first `initializeFailures` calls return
    CK_ULONG initializeFailures = 0;
    CK_RV auxResult = CKR_OK;
    bool noFunctionList = false;
    bool noAuxTable = false;
    bool noWaitEntry = false;
    SlotEvents slotEvents = kBlocking;
    DontBlock dontBlock = kDontBlockHonoured;
    bool slotIdsMove = false;  // the standard module numbers its slots afresh at each listing
    bool startReportsTokens = false;  // each start queues an event for each slot with a token
    // The standard module's C_Finalize ends a blocked wait at once, then takes this long to
    // return, as one that tears down its context after it.
    CK_ULONG finalizeLingersMs = 0;
    FinalizeDoes finalize = kFinalizeEndsWaits;
    // C_Initialize with CKF_OS_LOCKING_OK answers CKR_CANT_LOCK; without it, the module
    // starts, and its client promises to call it from one thread at a time.
    bool osLockingRefused = false;
    std::vector<PresentToken> present;  // in script order: a later one for a slot wins
};

struct Script {
    ScriptSettings settings;
    std::vector<Step> steps;
};

// The first thing the script's writer must mend: the line, the word as written, and why.
struct ScriptError {
    unsigned line = 0;
    std::string word;
    std::string what;
};

// Reads the whole script (lines end in LF or CR LF). False, with `error` filled, at the
// first line it cannot read; `script` then holds what came before it.
bool parse_script(const std::string& text, Script* script, ScriptError* error);

#endif
