// What the bridge knows of the slots and of the module's wait, and the one step that takes
// whatever happened to it: a word of the module's wait, the wait still under way at a
// deadline, a look's result, a start of the module. Plain data and no system call, so that
// a table of histories holds every judgement; bridge.cpp does what the step says.
#ifndef PKCS11_BRIDGE_BRIDGE_STEP_H
#define PKCS11_BRIDGE_BRIDGE_STEP_H

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "arrivals.h"
#include "bridge_messages.h"
#include "cryptoki.h"
#include "waiter.h"

using StepClock = std::chrono::steady_clock;

// This many waits in a row back at once, with no token come nor gone at the look after each,
// is a module whose wait cannot block.
const unsigned kQuickWaitsInARow = 5;
// This many calls with CKF_DONT_BLOCK in a row that each took kQuickAnswer or more and brought
// an event is a module that treats the flag as a plain wait; one is a slow call.
const unsigned kBlockingFlagCallsInARow = 3;
// A module's wait given up for looking is tried again this long after.
const auto kWaitRetry = std::chrono::seconds(60);
// A token a backstop look found, with no word from the module's wait this long after, was
// missed by the wait: it is deaf. Until then the bridge looks every poll-ms.
const auto kLateEvent = std::chrono::milliseconds(500);
// The run's first look is followed by another this soon while the module's wait has said
// nothing: a token put in as the module started is found by it, and one such token missed by
// the wait is not taken for deafness (OpenSC's first wait now and then never reports a card
// put in a few hundred ms after C_Initialize). A token a later look finds decides.
const auto kSettleLook = std::chrono::milliseconds(1000);
// A word this long after its arrival was no longer awaited is its own, late; after that it is
// the token out and back in.
const auto kWordMayStillCome = std::chrono::milliseconds(5000);

// What the bridge knows of the module's wait. Its moves, each checked (move_wait):
//   kWaits, kTriedAgain -> kDeaf   a token a backstop look found had no word half a second on
//   kWaits, kDeaf -> kGivenUp       it cannot wait (CKR_FUNCTION_NOT_SUPPORTED): looking instead
//   kWaits, kDeaf, kTriedAgain -> kGivenUpSaid   given up, and said (or said before)
//   kGivenUp -> kWaits              tried again a minute on
//   kGivenUpSaid -> kTriedAgain     the same, after it was said
//   kTriedAgain -> kWaits           seen to block or bring a change after a while: said
// kNone never moves: the module has no C_WaitForSlotEvent.
enum class ModuleWait {
    kNone,        // looking every poll-ms
    kWaits,       // used, with a look every backstop-ms besides
    kDeaf,        // used, but it missed a token a look found: a look every poll-ms besides
    kGivenUp,     // not used, looking every poll-ms, until againAt
    kGivenUpSaid, // the same, and said: its coming back is said too
    kTriedAgain,  // used again after kGivenUpSaid, not yet seen to work
};

const char* module_wait_name(ModuleWait state);
bool module_wait_move_allowed(ModuleWait from, ModuleWait to);

// How the module's wait came back, for the look after it.
enum class Woken { kBackstop, kPoll, kQuickWait, kEvent };

// A word still expected after the next look is looked at, without naming its slot, this
// long after that look: the second word of a pair may come after another slot's look.
const auto kLateWord = std::chrono::milliseconds(500);
// A start's report this long after the look that left its marks may stand for a change too:
// the program was away that long (its record waiting for another bench's turn, say).
const auto kLateReport = std::chrono::milliseconds(500);

// What the bridge knows of the slots between its looks. Each mark that expects a word is spent
// by that word or by the next look; the next look that does not name its slot leaves it late.
struct SlotKnowledge {
    Look known;                       // the tokens at the last look
    std::set<CK_SLOT_ID> named;       // slots the module's wait named since the last look
    std::set<CK_SLOT_ID> namedAgain;  // of those, the slots it named more than once
    std::set<CK_SLOT_ID> expected;    // the last look took their change before its word came
    // Expected at a look before the last, which did not name them, and when it was: their word
    // brings a look but names no slot, so that only a token other than the one known arrives.
    std::map<CK_SLOT_ID, StepClock::time_point> late;
    std::set<CK_SLOT_ID> atStart;     // the latest start may report their token, once
    StepClock::time_point atStartLook{};  // the look that left them
    // Arrivals a backstop look found before the module's wait named them, and when: their
    // word is expected until it comes or the wait is found deaf.
    std::map<CK_SLOT_ID, StepClock::time_point> unreported;
    // Of those, the ones no longer awaited (the wait found deaf, or one let go as the module
    // started), and when: a word that still comes for one within kWordMayStillCome is no new
    // token (one gone meanwhile arrives all the same: the look finds it missing from the last).
    std::map<CK_SLOT_ID, StepClock::time_point> wordMayCome;
    bool freshStart = false;          // started since the last look: it may report every token
    bool settling = false;            // the last look was the run's first (kSettleLook)
    std::optional<StepClock::time_point> settleLookAt;  // when the look after it came
};

struct WaitKnowledge {
    ModuleWait state = ModuleWait::kWaits;
    StepClock::time_point againAt{};  // when a wait given up for looking is tried again
    bool honoursFlag = true;          // CKF_DONT_BLOCK answers at once: its queue is drained
    unsigned blockingFlagCalls = 0;   // calls with the flag in a row that blocked for an event
    // The flag has just been given up: the events the module had queued come back by its
    // blocking waits at once, and are taken as its queue, before one look, not as quick waits.
    bool queueLeft = false;
    unsigned queueTaken = 0;          // of those, taken so far
    unsigned quickWaits = 0;          // waits in a row back at once with nothing changed
    bool answered = false;            // the module's wait has come back this run
    bool startMissForgiven = false;   // a token the settling look found was not taken for
                                      // deafness (kSettleLook): one, once a run
};

struct StepSettings {
    unsigned pollMs = 500;
    unsigned backstopMs = 5000;
    bool recordAtStart = true;        // tokens at the first look are arrivals
};

struct Knowledge {
    StepSettings settings;
    SlotKnowledge slots;
    WaitKnowledge wait;
};

// What happened.
struct Happening {
    enum Kind {
        kAnswer,      // the waiter's answer (`answer`)
        kLate,        // the deadline came with the waiter still on its ask (`blocked`)
        kLook,        // a good look found `look`; `woken` says how it came, `first` if the first
        kStart,       // the module was started again at a look, before its listing
        kAboutToWait, // the program's wait is about to wait for a change
        kNoThread,    // the system gave no thread for the module's wait
    } kind = kAnswer;
    StepClock::time_point at{};
    WaitAnswer answer;                // kAnswer
    bool blocked = false;             // kLate: the waiter is in a blocking call of the module
    Look look;                        // kLook
    Woken woken = Woken::kPoll;       // kLook
    bool first = false;               // kLook
};

inline Happening happening(Happening::Kind kind) {
    Happening what;
    what.kind = kind;
    return what;
}

// What to do about it.
struct Outcome {
    bool look = false;                // look now
    Woken woken = Woken::kPoll;       // how, for the look
    bool gather = false;              // wait again, no longer than kQuickAnswer: the queue left
    bool pause = false;               // pause poll-ms before the look
    CK_RV failedWait = CKR_OK;        // the wait failed so: start the module again first
    bool waitWorks = false;           // the wait blocked or brought a change after a while
    bool useWait = false;             // kAboutToWait: block in the module's wait
    std::vector<CK_SLOT_ID> arrived;  // kLook: to hand out, one per wait of the program
    std::vector<std::string> said;    // the bridge's words, after "QMSN bridge: "
};

// The one step. A move of the wait's state that its table refuses is a fault of the bridge's:
// said, and the process ends, as the waiter's.
Outcome step(Knowledge* known, const Happening& what);

// How long to wait for the module's word before a backstop look: poll-ms while the wait is
// deaf or may be, kSettleLook after the run's first look while the wait has said nothing,
// else backstop-ms.
unsigned backstop_ms(const Knowledge& known);

#endif
