// The module's C_Finalize, on a thread of the bridge's own, as its wait is: a C_Finalize that
// never returns holds that thread, never the tool's, and capture goes on.
#ifndef PKCS11_BRIDGE_FINALISER_H
#define PKCS11_BRIDGE_FINALISER_H

#include <chrono>

#include "cryptoki.h"

enum class Finalised {
    kReturned,  // C_Finalize returned within the bound
    kLate,      // it had not returned by then: still under way on the finaliser's thread
    kBusy,      // one asked before has not returned yet: none asked now
    kNoThread,  // the system gave no thread for it: none asked
};

// Calls the module's C_Finalize on the finaliser's thread and waits for it, but no longer
// than `bound`.
Finalised finalise_within(CK_FUNCTION_LIST* module, std::chrono::milliseconds bound);
// A C_Finalize asked before has not returned yet: the module is not to be started meanwhile.
bool finalise_under_way();

#endif
