#include "waiter.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "bridge_messages.h"
#include "bridge_trace.h"
#include "shared_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Its state moves only through move():
//   kNoThread -> kIdle     the thread has been started
//   kIdle     -> kAsked    the tool's side asks for one answer
//   kAsked    -> kWaiting  the thread is calling the module
//   kWaiting  -> kBack     the module answered, for the tool's side to take
//   kWaiting  -> kIdle     it answered void: the module was started again meanwhile, and
//                          the answer brought no event
//   kBack     -> kIdle     the tool's side has taken the answer
enum class WaiterState { kNoThread, kIdle, kAsked, kWaiting, kBack };

const char* state_name(WaiterState state) {
    switch (state) {
        case WaiterState::kNoThread: return "no-thread";
        case WaiterState::kIdle: return "idle";
        case WaiterState::kAsked: return "asked";
        case WaiterState::kWaiting: return "waiting";
        case WaiterState::kBack: return "back";
    }
    return "?";
}

struct Waiter {
    WaiterState state = WaiterState::kNoThread;
    CK_FUNCTION_LIST* module = nullptr;
    bool drain = false;
    Clock::time_point askedAt;
    unsigned generation = 0;  // the module's starts: a wait begun before the latest is void
    bool blocking = false;    // in the module's blocking call
    WaitAnswer answer;
    unsigned answerGeneration = 0;
};

// Never destroyed: the thread may still be in them when the process ends. `lock` is never
// held across a call into the module.
Waiter& waiter = *new Waiter;
std::mutex& lock = *new std::mutex;
std::condition_variable& moved = *new std::condition_variable;

// A move its state does not allow is a fault of the bridge's: said, and the process ends
// (the tests see it), rather than a wait lost or taken twice.
void move(WaiterState to) {
    WaiterState from = waiter.state;
    bool allowed = false;
    switch (to) {
        case WaiterState::kNoThread:
            break;
        case WaiterState::kIdle:
            allowed = from == WaiterState::kNoThread || from == WaiterState::kWaiting ||
                      from == WaiterState::kBack;
            break;
        case WaiterState::kAsked:
            allowed = from == WaiterState::kIdle;
            break;
        case WaiterState::kWaiting:
            allowed = from == WaiterState::kAsked;
            break;
        case WaiterState::kBack:
            allowed = from == WaiterState::kWaiting;
            break;
    }
    if (!allowed) {
        refuse_move(BridgeMessage::kWaiterFault, state_name(from), state_name(to));
    }
    waiter.state = to;
    moved.notify_all();
}

void set_blocking(bool blocking) {
    std::lock_guard<std::mutex> hold(lock);
    waiter.blocking = blocking;
}

// Whether an answer of a wait begun before the module's latest start still says something: an
// event it brought (a wait that outlived C_Finalize); else it was ended by that start.
bool brings_event(const WaitAnswer& answer) {
    return !answer.queued.empty() || (answer.waited && answer.result == CKR_OK);
}

// The events queued, each taken without blocking, while the module honours the flag.
void take_queued(CK_FUNCTION_LIST* module, WaitAnswer* answer,
                 std::vector<CK_SLOT_ID>* queued) {
    for (unsigned taken = 0;; ++taken) {
        if (taken == kMostQueued) {
            answer->flag = FlagAnswer::kNoQueue;
            return;
        }
        CK_SLOT_ID slot = 0;
        Clock::time_point start = Clock::now();
        CK_RV rv = module->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
        if (Clock::now() - start >= kQuickAnswer) {
            // An event all the same, if it brought one; a failure the next wait meets again.
            // A call of this ask that answered CKR_NO_EVENT at once stands: a module that
            // treats the flag as a plain wait never does, so a slow one after is the machine.
            if (answer->flag != FlagAnswer::kHonoured) {
                answer->flag = rv == CKR_OK ? FlagAnswer::kBlocked : FlagAnswer::kSlow;
            }
            if (rv == CKR_OK) {
                queued->push_back(slot);
            }
            return;
        }
        if (rv == CKR_OK) {
            queued->push_back(slot);
            continue;
        }
        bool refused = rv == CKR_FUNCTION_NOT_SUPPORTED || rv == CKR_ARGUMENTS_BAD;
        answer->flag = refused ? FlagAnswer::kRefused : FlagAnswer::kHonoured;
        return;
    }
}

std::string slots_words(const std::vector<CK_SLOT_ID>& slots) {
    std::string words;
    for (CK_SLOT_ID slot : slots) {
        words += " " + std::to_string(slot);
    }
    return words.empty() ? " none" : words;
}

const char* flag_words(FlagAnswer flag) {
    switch (flag) {
        case FlagAnswer::kUnasked: return "not asked";
        case FlagAnswer::kHonoured: return "honoured";
        case FlagAnswer::kRefused: return "refused";
        case FlagAnswer::kSlow: return "slow, no event";
        case FlagAnswer::kBlocked: return "slow, with an event";
        case FlagAnswer::kNoQueue: return "an event at every call";
    }
    return "?";
}

// The module's words, for the trace, said holding no lock.
void trace_answer(const WaitAnswer& answer) {
    if (!tracing()) {
        return;
    }
    std::string wait = "no wait";
    if (answer.waited) {
        char words[96];
        std::snprintf(words, sizeof words, "wait returned 0x%08lX for slot %lu after %ld ms",
                      static_cast<unsigned long>(answer.result),
                      static_cast<unsigned long>(answer.slot),
                      static_cast<long>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(answer.took)
                              .count()));
        wait = words;
    }
    trace("waiter: CKF_DONT_BLOCK %s, queued%s; %s; behind it%s", flag_words(answer.flag),
          slots_words(answer.queued).c_str(), wait.c_str(), slots_words(answer.behind).c_str());
}

void wait_on_module() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        moved.wait(hold, [] { return waiter.state == WaiterState::kAsked; });
        move(WaiterState::kWaiting);
        unsigned generation = waiter.generation;
        CK_FUNCTION_LIST* module = waiter.module;
        bool drain = waiter.drain;
        Clock::time_point askedAt = waiter.askedAt;
        hold.unlock();
        WaitAnswer answer;
        if (drain) {
            take_queued(module, &answer, &answer.queued);
        }
        if (answer.queued.empty() && answer.flag != FlagAnswer::kNoQueue) {
            answer.waited = true;
            set_blocking(true);
            answer.result = module->C_WaitForSlotEvent(0, &answer.slot, nullptr);
            set_blocking(false);
            answer.took = Clock::now() - askedAt;
            if (answer.flag == FlagAnswer::kHonoured && answer.result == CKR_OK) {
                take_queued(module, &answer, &answer.behind);
            }
        }
        trace_answer(answer);
        hold.lock();
        if (generation == waiter.generation || brings_event(answer)) {
            waiter.answer = answer;
            waiter.answerGeneration = generation;
            move(WaiterState::kBack);
        } else {
            move(WaiterState::kIdle);
        }
    }
}

}  // namespace

bool waiter_start(CK_FUNCTION_LIST* module) {
    std::lock_guard<std::mutex> hold(lock);
    waiter.module = module;
    if (!start_detached_thread(wait_on_module)) {
        return false;
    }
    move(WaiterState::kIdle);
    return true;
}

bool waiter_started() {
    std::lock_guard<std::mutex> hold(lock);
    return waiter.state != WaiterState::kNoThread;
}

bool waiter_idle() {
    std::lock_guard<std::mutex> hold(lock);
    return waiter.state == WaiterState::kIdle;
}

void waiter_ask(bool drain) {
    std::lock_guard<std::mutex> hold(lock);
    waiter.drain = drain;
    waiter.askedAt = Clock::now();
    move(WaiterState::kAsked);
}

Taken waiter_take(Clock::time_point deadline, WaitAnswer* answer, bool* blocked) {
    std::unique_lock<std::mutex> hold(lock);
    auto over = [] {
        return waiter.state == WaiterState::kBack || waiter.state == WaiterState::kIdle;
    };
    if (!moved.wait_until(hold, deadline, over)) {
        *blocked = waiter.state == WaiterState::kWaiting && waiter.blocking;
        return Taken::kLate;
    }
    if (waiter.state == WaiterState::kIdle) {
        return Taken::kVoid;
    }
    *answer = waiter.answer;
    // Taken after a start it did not see, even when it came back before that start.
    answer->beforeRestart = waiter.answerGeneration != waiter.generation;
    move(WaiterState::kIdle);
    return Taken::kAnswer;
}

void waiter_void() {
    std::lock_guard<std::mutex> hold(lock);
    ++waiter.generation;
}
