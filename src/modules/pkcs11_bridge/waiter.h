// The module's wait, on a thread of the bridge's own, one wait per ask: so that the tool's
// wait can also look every backstop-ms (a module's wait may miss a token), and so that a
// module's slow answer holds this thread, never the tool's.
#ifndef PKCS11_BRIDGE_WAITER_H
#define PKCS11_BRIDGE_WAITER_H

#include <chrono>
#include <vector>

#include "cryptoki.h"

// A non-blocking call back later than this was not one: the module does not honour
// CKF_DONT_BLOCK. A blocking wait back this soon has not waited.
const auto kQuickAnswer = std::chrono::milliseconds(50);
// More queued events than this at once is a module that answers CKF_DONT_BLOCK with an event
// every time: not a queue.
const unsigned kMostQueued = 256;

// What the module made of CKF_DONT_BLOCK at the last ask.
enum class FlagAnswer {
    kUnasked,
    kHonoured,  // it answered at once
    kRefused,   // CKR_FUNCTION_NOT_SUPPORTED or CKR_ARGUMENTS_BAD
    kSlow,      // a call took kQuickAnswer or more, and brought no event
    kBlocked,   // a call took kQuickAnswer or more, and brought an event: it may have waited
    kNoQueue,   // an event at every call
};

struct WaitAnswer {
    bool waited = false;                 // a wait answered: `result` and `slot` are its
    CK_RV result = CKR_OK;
    CK_SLOT_ID slot = 0;
    std::chrono::steady_clock::duration took{};  // from the ask to the wait's answer
    std::vector<CK_SLOT_ID> queued;      // the events taken without blocking, oldest first
    std::vector<CK_SLOT_ID> behind;      // those queued behind the wait's, taken after it
    FlagAnswer flag = FlagAnswer::kUnasked;
    bool beforeRestart = false;          // asked before the module's latest start
};

// Starts the thread; false when the system gives none.
bool waiter_start(CK_FUNCTION_LIST* module);
bool waiter_started();
// The thread has no ask under way nor an answer untaken.
bool waiter_idle();
// Asks for one answer: the events queued first, taken without blocking when `drain`; a
// blocking wait when there are none, and then the events queued behind its, so that the
// look after takes them all. Only an idle waiter may be asked.
void waiter_ask(bool drain);
enum class Taken {
    kAnswer,   // the answer is in `answer`, and the waiter is idle again
    kVoid,     // the wait ended void (the module was started again, and it brought no event):
               // idle, to be asked again
    kLate,     // `deadline` came first: the waiter is still on it, in the module's wait or not
};
// The answer, once there is one; kLate at `deadline`, with `blocked` true when the thread is
// in the module's blocking call then (not in a call with CKF_DONT_BLOCK).
Taken waiter_take(std::chrono::steady_clock::time_point deadline, WaitAnswer* answer,
                  bool* blocked);
// The module is about to be started again: a wait under way now is ended by that and void,
// and the waiter is idle again once it is back; unless it brings an event all the same (a
// wait that outlived C_Finalize), which is answered with `beforeRestart`.
void waiter_void();

#endif
