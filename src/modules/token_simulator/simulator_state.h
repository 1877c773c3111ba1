// What the stand-in's two modules share: the script, the slots, the trace, and the calls both
// tables hold. The token maker's module is maker_module.cpp, the standard one the bridge's
// tests use standard_module.cpp.
#ifndef TOKEN_SIMULATOR_SIMULATOR_STATE_H
#define TOKEN_SIMULATOR_SIMULATOR_STATE_H

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "cryptoki.h"
#include "script.h"

namespace token_simulator {

struct TokenState {
    unsigned char serial[16];
    char label[32];  // blank-padded; `relabel` changes it, the serial kept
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
    // Started without CKF_OS_LOCKING_OK: the client promised one call at a time.
    bool oneThread = false;
};

extern Simulator sim;
// A standard module is called from more than one thread (the bridge waits on one of its own):
// this guards `sim` in the standard module's calls. Never destroyed: a wait may still hold it
// when the process ends.
extern std::mutex& simLock;
extern std::condition_variable& simStopped;

// A line in the trace, printf-style, unless there is no trace or the script has run out.
void trace_line(const char* format, ...);
// A line in the trace even after "idle": a client's fault, which a test must see whenever it
// comes.
void trace_fault(const char* line);
void put_token(CK_SLOT_ID slot, const unsigned char (&serial)[16], bool serialOnly,
               CK_RV failWith);
// Reads the script at the first call; one that cannot be read ends the process.
void load();
CK_RV CK_CALL sim_initialize(CK_VOID_PTR args);
CK_RV CK_CALL sim_get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO* info);
// C_Initialize and C_GetTokenInfo, the rest empty: the token maker's table, and the start
// of the standard one.
CK_FUNCTION_LIST common_function_list();
// C_GetFunctionList's answer with `table`, unless the script says to hand out none.
CK_RV hand_out(CK_FUNCTION_LIST* table, CK_FUNCTION_LIST** list);

}  // namespace token_simulator

#endif
