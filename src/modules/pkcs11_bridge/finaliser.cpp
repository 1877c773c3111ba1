#include "finaliser.h"

#include <condition_variable>
#include <mutex>

#include "bridge_messages.h"
#include "shared_platform.h"

namespace {

// Its state moves only through move():
//   kNoThread -> kIdle     the thread has been started
//   kIdle     -> kAsked    the tool's side asks for one C_Finalize
//   kAsked    -> kCalling  the thread is in the module's C_Finalize
//   kCalling  -> kIdle     it returned
enum class FinaliserState { kNoThread, kIdle, kAsked, kCalling };

const char* state_name(FinaliserState state) {
    switch (state) {
        case FinaliserState::kNoThread: return "no-thread";
        case FinaliserState::kIdle: return "idle";
        case FinaliserState::kAsked: return "asked";
        case FinaliserState::kCalling: return "calling";
    }
    return "?";
}

struct Finaliser {
    FinaliserState state = FinaliserState::kNoThread;
    CK_FUNCTION_LIST* module = nullptr;
};

// Never destroyed: the thread may still be in a C_Finalize when the process ends.
// `finaliserLock` is never held across the call into the module.
Finaliser& finaliser = *new Finaliser;
std::mutex& finaliserLock = *new std::mutex;
std::condition_variable& finaliserMoved = *new std::condition_variable;

// A move its state does not allow is a fault of the bridge's: said, and the process ends.
void move(FinaliserState to) {
    FinaliserState from = finaliser.state;
    bool allowed = false;
    switch (to) {
        case FinaliserState::kNoThread:
            break;
        case FinaliserState::kIdle:
            allowed = from == FinaliserState::kNoThread || from == FinaliserState::kCalling;
            break;
        case FinaliserState::kAsked:
            allowed = from == FinaliserState::kIdle;
            break;
        case FinaliserState::kCalling:
            allowed = from == FinaliserState::kAsked;
            break;
    }
    if (!allowed) {
        refuse_move(BridgeMessage::kFinaliserFault, state_name(from), state_name(to));
    }
    finaliser.state = to;
    finaliserMoved.notify_all();
}

void finalise_on_thread() {
    std::unique_lock<std::mutex> hold(finaliserLock);
    for (;;) {
        finaliserMoved.wait(hold, [] { return finaliser.state == FinaliserState::kAsked; });
        move(FinaliserState::kCalling);
        CK_FUNCTION_LIST* module = finaliser.module;
        hold.unlock();
        module->C_Finalize(nullptr);
        hold.lock();
        move(FinaliserState::kIdle);
    }
}

bool busy() {
    return finaliser.state == FinaliserState::kAsked ||
           finaliser.state == FinaliserState::kCalling;
}

}  // namespace

Finalised finalise_within(CK_FUNCTION_LIST* module, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> hold(finaliserLock);
    if (busy()) {
        return Finalised::kBusy;
    }
    if (finaliser.state == FinaliserState::kNoThread) {
        if (!start_detached_thread(finalise_on_thread)) {
            return Finalised::kNoThread;
        }
        move(FinaliserState::kIdle);
    }
    finaliser.module = module;
    move(FinaliserState::kAsked);
    bool returned = finaliserMoved.wait_for(
        hold, bound, [] { return finaliser.state == FinaliserState::kIdle; });
    return returned ? Finalised::kReturned : Finalised::kLate;
}

bool finalise_under_way() {
    std::lock_guard<std::mutex> hold(finaliserLock);
    return busy();
}
