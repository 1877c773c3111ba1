// A module named like the token maker's that gives serial_capture its two entry points over
// any standard PKCS#11 module: the module's own function list, and an auxiliary table whose
// wait hands out one token arrival per call.
//
// The tool calls from its one thread, and everything here is that thread's: the module's own
// wait runs on the waiter's thread (waiter.h), which shares only its own state with it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arrivals.h"
#include "bridge_config.h"
#include "bridge_messages.h"
#include "bridge_platform.h"
#include "bridge_step.h"
#include "bridge_trace.h"
#include "cryptoki.h"
#include "cryptoki_names.h"
#include "finaliser.h"
#include "waiter.h"

namespace {

using Clock = std::chrono::steady_clock;

// After a failed wait the module is started again at once, then after pauses growing from
// this to poll-ms: a service restarted (pcscd) is back within a second or so. A failed look
// pauses the same way.
const unsigned kFirstRetryMs = 50;
// How long a restart waits for the module's C_Finalize, on the finaliser's thread. One that
// takes longer is left to it, and capture goes on with the module as it is.
const auto kFinalizeBound = std::chrono::milliseconds(2000);

// The module's life. Only initialize_module and module_found_stopped change it.
enum class ModuleLife { kStopped, kStarted };

struct Bridge {
    bool usable;
    BridgeConfig config;
    CK_FUNCTION_LIST* module;   // the standard module's own list
    CK_FUNCTION_LIST list;      // the list handed out: the module's, but for a few entries
    ModuleLife life;
    // Started without CKF_OS_LOCKING_OK (it answered CKR_CANT_LOCK): called by one thread at a
    // time, the program's, but for a restart's C_Finalize, which that thread waits for.
    bool oneThread;
    bool finalizeLateSaid;      // a C_Finalize that did not return in kFinalizeBound, said
    bool looked;                // the first look has been made
    // Of the slots and the module's wait: changed by step(), and by look() only for a token
    // there at start that reads at last.
    Knowledge known;
    bool troubled;              // a failing look has been told and not yet outlived
    bool waitTroubled;          // a failing wait has been told and not yet outlived
    unsigned waitRetryMs;       // the pause before starting the module again, growing
    unsigned lookRetryMs;       // the pause before looking again after a failed look, growing
    std::map<CK_SLOT_ID, CK_TOKEN_INFO> lastRead;  // the last good read of each known token
    std::set<CK_SLOT_ID> unreadAtStart;  // tokens there at start, to skip, not read yet
    // The look's read of a token handed out after it left its slot, for the program's read
    // of that slot after the hand-out.
    std::map<CK_SLOT_ID, CK_TOKEN_INFO> handedRead;
    std::deque<CK_SLOT_ID> pending;
};

Bridge bridge{};
// The module is loaded once, by whoever calls C_GetFunctionList first (another caller
// meanwhile waits for it); the bridge's state has no lock of its own.
std::once_flag loading;
CK_C_INITIALIZE_ARGS initializeArgs{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK,
                                    nullptr};

void say_words(const std::string& words) {
    std::fprintf(stderr, "QMSN bridge: %s\n", words.c_str());
    std::fflush(stderr);
    trace("said: %s", words.c_str());
}

void say(BridgeMessage message, std::initializer_list<std::string> fields) {
    say_words(bridge_message(message, fields));
}

// "CKR_DEVICE_ERROR (0x00000030)", or the code alone for one the standard does not name.
std::string result_words(CK_RV rv) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv));
    const char* name = cryptoki_result_name(rv);
    return name != nullptr ? std::string(name) + " (" + code + ")" : std::string(code);
}

std::string poll_ms() { return std::to_string(bridge.config.pollMs); }

// The tokens of a look, for the trace: each slot, serial and label (as read: a label is no
// part of what identifies a token with a serial).
std::string look_words(const Look& look, const std::map<CK_SLOT_ID, CK_TOKEN_INFO>& read) {
    std::string words = look.empty() ? "no token" : "";
    for (const auto& entry : look) {
        auto info = read.find(entry.first);
        std::string label = info == read.end()
                                ? entry.second.label
                                : std::string(reinterpret_cast<const char*>(info->second.label),
                                              sizeof info->second.label);
        words += (words.empty() ? "slot " : ", slot ") + std::to_string(entry.first) + " " +
                 trace_text(entry.second.serial) + " label " + trace_text(label);
    }
    return words;
}

// Said once per run of failures, so that a module that stays broken is heard, not repeated.
void trouble(BridgeMessage what, CK_RV rv) {
    if (!bridge.troubled) {
        say(what, {result_words(rv), poll_ms()});
        bridge.troubled = true;
    }
}

std::string slot_words(const std::set<CK_SLOT_ID>& slots) {
    std::string words;
    for (CK_SLOT_ID slot : slots) {
        words += " " + std::to_string(slot);
    }
    return words.empty() ? " none" : words;
}

// What a step made of what happened, and the marks it left, for the trace.
void trace_step(const Happening& what, const Outcome& outcome) {
    static const char* const kinds[] = {"answer", "deadline", "look", "start", "about to wait",
                                        "no thread"};
    if (!tracing() || what.kind == Happening::kAboutToWait || what.kind == Happening::kStart) {
        return;  // a restart has its own lines; each wait's start says nothing new
    }
    const SlotKnowledge& slots = bridge.known.slots;
    std::set<CK_SLOT_ID> arrived(outcome.arrived.begin(), outcome.arrived.end());
    std::set<CK_SLOT_ID> awaited;
    for (const auto& found : slots.unreported) {
        awaited.insert(found.first);
    }
    std::set<CK_SLOT_ID> late;
    for (const auto& left : slots.late) {
        late.insert(left.first);
    }
    trace("judged %s: %s; arrivals%s; wait %s; named%s, expected%s, late%s, at start%s, "
          "awaited%s",
          kinds[what.kind],
          what.kind == Happening::kLook ? "taken"
          : outcome.look                ? "look"
          : outcome.gather              ? "take the rest of the queue"
                                        : "wait on",
          slot_words(arrived).c_str(), module_wait_name(bridge.known.wait.state),
          slot_words(slots.named).c_str(), slot_words(slots.expected).c_str(),
          slot_words(late).c_str(), slot_words(slots.atStart).c_str(),
          slot_words(awaited).c_str());
}

// One step of what the bridge knows; its words said here, after it.
Outcome happen(Happening what) {
    what.at = Clock::now();
    Outcome outcome = step(&bridge.known, what);
    trace_step(what, outcome);
    for (const std::string& words : outcome.said) {
        say_words(words);
    }
    return outcome;
}

// --- The module's life ---------------------------------------------------------------------

CK_RV initialize_module() {
    // The module is called from two threads of ours: let it lock as it must.
    CK_RV rv = bridge.module->C_Initialize(bridge.oneThread ? nullptr : &initializeArgs);
    trace("start: C_Initialize %s returned %s",
          bridge.oneThread ? "without OS locking" : "with CKF_OS_LOCKING_OK",
          result_words(rv).c_str());
    if (rv == CKR_CANT_LOCK && !bridge.oneThread) {
        // It cannot lock for threads of ours: started without, and called by one at a time.
        // No arguments promise just that, and its wait is not used (a wait blocked on one
        // thread is a call under way while the program's thread looks).
        bridge.oneThread = true;
        say(BridgeMessage::kNoOsLocking, {result_words(rv), poll_ms()});
        rv = bridge.module->C_Initialize(nullptr);
        trace("start: C_Initialize without OS locking returned %s", result_words(rv).c_str());
    }
    bool started = rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    bridge.life = started ? ModuleLife::kStarted : ModuleLife::kStopped;
    return rv;
}

// The module answered CKR_CRYPTOKI_NOT_INITIALIZED: stopped under the bridge.
void module_found_stopped() { bridge.life = ModuleLife::kStopped; }

bool module_started() { return bridge.life == ModuleLife::kStarted; }

// Starts the module at a look; true once it has started.
bool start_module() {
    // A wait begun before this start is ended by the finalisation before it, and says nothing;
    // one that outlives it and brings an event is taken as a word from before this start.
    waiter_void();
    happen(happening(Happening::kStart));
    CK_RV rv = initialize_module();
    if (bridge.life != ModuleLife::kStarted) {
        trouble(BridgeMessage::kInitializeFails, rv);
    }
    return bridge.life == ModuleLife::kStarted;
}

const char* finalised_words(Finalised finalised) {
    switch (finalised) {
        case Finalised::kReturned: return "returned";
        case Finalised::kLate: return "has not returned in time";
        case Finalised::kBusy: return "still under way from before";
        case Finalised::kNoThread: return "has no thread: called on this one";
    }
    return "?";
}

bool restart_module() {
    // Void before the finalisation, not after: a module's C_Finalize may return only once
    // the wait it ends has come back.
    waiter_void();
    unsigned boundMs = static_cast<unsigned>(kFinalizeBound.count());
    trace("restart: wait voided, C_Finalize asked");
    Finalised finalised = finalise_within(bridge.module, kFinalizeBound);
    trace("restart: C_Finalize %s", finalised_words(finalised));
    if (finalised == Finalised::kNoThread) {
        // No thread to spare (short of memory): on this one, as a module's wait is then not
        // waited on either.
        bridge.module->C_Finalize(nullptr);
    } else if (finalised != Finalised::kReturned) {
        // Still in C_Finalize (late now, or since a restart before): not started again until
        // it returns; the module as it is still answers its looks, but for one started
        // without OS locking, which no other call may meet in its C_Finalize.
        if (!bridge.finalizeLateSaid) {
            say(bridge.oneThread ? BridgeMessage::kFinalizeLateOneThread
                                 : BridgeMessage::kFinalizeLate,
                {std::to_string(boundMs)});
            bridge.finalizeLateSaid = true;
        }
        return module_started() && !bridge.oneThread;
    }
    return start_module();
}

CK_RV CK_CALL bridge_initialize(CK_VOID_PTR) {
    CK_RV rv = initialize_module();
    // The tool reports a failure itself; the bridge starts the module again at its looks.
    return rv == CKR_CRYPTOKI_ALREADY_INITIALIZED ? CKR_OK : rv;
}

// A read that fails now and then gives the token's last good read, so that the tool still
// records a token the bridge has seen arrive.
CK_RV CK_CALL bridge_get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    auto handed = bridge.handedRead.find(slot);
    if (handed != bridge.handedRead.end() && info != nullptr) {
        *info = handed->second;
        bridge.handedRead.erase(handed);
        return CKR_OK;
    }
    CK_RV rv = bridge.module->C_GetTokenInfo(slot, info);
    if (rv == CKR_OK || info == nullptr || read_says_gone(rv)) {
        return rv;
    }
    auto last = bridge.lastRead.find(slot);
    if (last == bridge.lastRead.end()) {
        return rv;
    }
    *info = last->second;
    return CKR_OK;
}

CK_RV CK_CALL bridge_get_function_list(CK_FUNCTION_LIST** list);

bool load() {
    std::string named = bridge_environment("QMSN_CONF");
    std::string path = !named.empty() ? named : bridge_own_directory() + kBridgeConfigFile;
    std::string text;
    std::string words;
    if (!bridge_read_text(path, &text, &words)) {
        say(BridgeMessage::kConfigUnreadable, {path, words});
        return false;
    }
    std::string error;
    if (!parse_bridge_config(text, &bridge.config, &error)) {
        say(BridgeMessage::kConfigWrong, {path, error});
        return false;
    }
    const BridgeConfig& config = bridge.config;
    if (!config.trace.empty()) {
        // Taken from the configuration's folder as the module is; capture goes on without.
        std::string tracePath = module_path_from(path, config.trace,
                                                 bridge_path_is_absolute(config.trace),
                                                 bridge_path_separators());
        if (!trace_start(tracePath, &words)) {
            say(BridgeMessage::kTraceUnopenable, {tracePath, words});
        }
    }
    trace("configuration %s: module %s, poll-ms %u, backstop-ms %u, rescan %s, "
          "tokens-at-start %s",
          path.c_str(), config.module.c_str(), config.pollMs, config.backstopMs,
          config.reinitialize ? "reinitialize" : "list",
          config.recordTokensAtStart ? "record" : "skip");
    std::string modulePath =
        module_path_from(path, bridge.config.module,
                         bridge_path_is_absolute(bridge.config.module), bridge_path_separators());
    void* module = bridge_load_module(modulePath, &words);
    if (module == nullptr) {
        say(BridgeMessage::kModuleUnloadable, {modulePath, words});
        return false;
    }
    void* entry = bridge_find_entry(module, "C_GetFunctionList");
    if (entry == nullptr) {
        say(BridgeMessage::kNoGetFunctionList, {modulePath});
        return false;
    }
    CK_FUNCTION_LIST* list = nullptr;
    CK_RV rv = reinterpret_cast<CK_C_GetFunctionList>(entry)(&list);
    if (rv != CKR_OK || list == nullptr) {
        say(BridgeMessage::kNoFunctionList, {modulePath, result_words(rv)});
        return false;
    }
    bridge.module = list;
    bridge.list = *list;
    bridge.list.C_Initialize = bridge_initialize;
    bridge.list.C_GetFunctionList = bridge_get_function_list;
    bridge.list.C_GetTokenInfo = bridge_get_token_info;
    bool hasWait = list->C_WaitForSlotEvent != nullptr;
    trace("module %s loaded, %s C_WaitForSlotEvent", modulePath.c_str(),
          hasWait ? "with" : "without");
    bridge.known.wait.state = hasWait ? ModuleWait::kWaits : ModuleWait::kNone;
    bridge.known.wait.honoursFlag = hasWait;
    bridge.known.settings = {bridge.config.pollMs, bridge.config.backstopMs,
                             bridge.config.recordTokensAtStart};
    return true;
}

// The slots with a token; false when the module could not say. A module found stopped is
// started again first.
bool list_slots(std::vector<CK_SLOT_ID>* slots) {
    CK_FUNCTION_LIST* module = bridge.module;
    CK_RV rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    for (int starts = 0; rv == CKR_CRYPTOKI_NOT_INITIALIZED && starts < 2; ++starts) {
        if (!module_started()) {
            if (finalise_under_way()) {
                // Started again only once that call has returned: a module meeting its own
                // C_Initialize in its C_Finalize may do anything.
                trace("look: C_Finalize still under way: the module is not started yet");
                break;
            }
            if (!start_module()) {
                return false;
            }
        }
        CK_ULONG count = 0;
        // Asking for every slot first lets a module notice readers that came since.
        module->C_GetSlotList(CK_FALSE, nullptr, &count);
        rv = CKR_BUFFER_TOO_SMALL;
        for (int tries = 0; rv == CKR_BUFFER_TOO_SMALL && tries < 5; ++tries) {
            count = 0;
            rv = module->C_GetSlotList(CK_TRUE, nullptr, &count);
            if (rv != CKR_OK) {
                break;
            }
            slots->resize(count);
            rv = module->C_GetSlotList(CK_TRUE, slots->data(), &count);
        }
        if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) {
            module_found_stopped();
        } else if (rv == CKR_OK) {
            slots->resize(count);
        }
    }
    if (rv != CKR_OK) {
        trace("look: C_GetSlotList returned %s", result_words(rv).c_str());
        trouble(BridgeMessage::kSlotListFails, rv);
        return false;
    }
    return true;
}

// The tokens present now; false when the module could not say.
bool look(Look* now) {
    if (bridge.config.reinitialize && bridge.looked) {
        // Some modules see new tokens only when they start (SoftHSM2 reads its tokens then).
        if (!restart_module()) {
            return false;
        }
    }
    std::vector<CK_SLOT_ID> slots;
    if (!list_slots(&slots)) {
        return false;
    }
    now->clear();
    std::map<CK_SLOT_ID, CK_TOKEN_INFO> read;
    std::set<CK_SLOT_ID> unreadAtStart;
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        CK_RV rv = bridge.module->C_GetTokenInfo(slot, &info);
        auto known = bridge.known.slots.known.find(slot);
        auto last = bridge.lastRead.find(slot);
        bool atStart = bridge.unreadAtStart.count(slot) != 0 ||
                       (!bridge.looked && !bridge.config.recordTokensAtStart);
        if (rv == CKR_OK) {
            (*now)[slot] = token_id(info);
            read[slot] = info;
            if (bridge.unreadAtStart.count(slot) != 0) {
                // Read at last: known as if it had read at start, and so skipped.
                bridge.known.slots.known[slot] = (*now)[slot];
            }
        } else if (!read_says_gone(rv) && known != bridge.known.slots.known.end() &&
                   last != bridge.lastRead.end()) {
            // A read that failed now and then: the token is still the one it was.
            (*now)[slot] = known->second;
            read[slot] = last->second;
        } else if (!read_says_gone(rv) && atStart) {
            // There at start all the same: to be skipped when it reads, not recorded.
            unreadAtStart.insert(slot);
        }
        // Otherwise a token that cannot be read now (being put in, say) is not there yet.
        if (rv != CKR_OK) {
            trace("look: slot %lu read returned %s, %s", static_cast<unsigned long>(slot),
                  result_words(rv).c_str(),
                  now->count(slot) != 0        ? "its token kept"
                  : unreadAtStart.count(slot) ? "there at start"
                                               : "no token there yet");
        }
    }
    trace("look: %s", look_words(*now, read).c_str());
    bridge.unreadAtStart = unreadAtStart;
    bridge.lastRead = read;
    bridge.troubled = false;
    return true;
}

// --- The module's wait -------------------------------------------------------------------

void pause_for(unsigned milliseconds) {
    if (milliseconds != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

// The module's wait works again: a failing wait is outlived.
void wait_works() {
    bridge.waitTroubled = false;
    bridge.waitRetryMs = 0;
}

// Whether to block in the module's wait now: a wait given up a while ago is tried again,
// and the waiter's thread is started the first time.
bool use_module_wait() {
    if (!happen(happening(Happening::kAboutToWait)).useWait || !module_started()) {
        return false;
    }
    if (!waiter_started() && !waiter_start(bridge.module)) {
        // No thread to wait on: looking is all that is left, for now.
        happen(happening(Happening::kNoThread));
        return false;
    }
    return true;
}

// A failed wait: the module is started again, at once and then after growing pauses. A
// module whose service went away and came back (pcscd restarted) fails its wait until then.
void recover_from_failed_wait(CK_RV rv) {
    if (!bridge.waitTroubled) {
        say(BridgeMessage::kWaitFails, {result_words(rv)});
        bridge.waitTroubled = true;
    }
    pause_for(bridge.waitRetryMs);
    unsigned next = bridge.waitRetryMs == 0 ? kFirstRetryMs : bridge.waitRetryMs * 2;
    bridge.waitRetryMs = next < bridge.config.pollMs ? next : bridge.config.pollMs;
    restart_module();
}

// Does what a step of the wait said; true when it is time to look.
bool follow(const Outcome& outcome) {
    if (outcome.waitWorks) {
        wait_works();
    }
    if (outcome.failedWait != CKR_OK) {
        recover_from_failed_wait(outcome.failedWait);
    }
    if (outcome.pause) {
        pause_for(bridge.config.pollMs);
    }
    return outcome.look;
}

// Waits for the module's word, but no longer than backstop_ms() (and only kQuickAnswer more
// while the queue the flag left is taken). A wait still under way from before is waited
// for, not asked again.
Woken block_in_module_wait() {
    auto backstop = Clock::now() + std::chrono::milliseconds(backstop_ms(bridge.known));
    auto deadline = backstop;
    for (;;) {
        if (waiter_idle()) {
            waiter_ask(bridge.known.wait.honoursFlag);
        }
        WaitAnswer answer;
        bool blocked = false;
        Taken taken = waiter_take(deadline, &answer, &blocked);
        if (taken == Taken::kVoid) {
            continue;
        }
        Happening what = happening(taken == Taken::kLate ? Happening::kLate : Happening::kAnswer);
        what.answer = answer;
        what.blocked = blocked;
        Outcome outcome = happen(what);
        if (follow(outcome)) {
            return outcome.woken;
        }
        if (outcome.gather) {
            auto soon = Clock::now() + kQuickAnswer;
            deadline = soon < backstop ? soon : backstop;
        }
    }
}

const char* woken_words(Woken woken) {
    switch (woken) {
        case Woken::kBackstop: return "backstop-ms over";
        case Woken::kPoll: return "a pause over";
        case Woken::kQuickWait: return "a wait back at once";
        case Woken::kEvent: return "a word of the module's wait";
    }
    return "?";
}

// Blocks until something may have changed: in the module's own wait where it has one that
// works; else for one poll interval.
Woken wait_for_change() {
    // One started without OS locking is never waited on: only the program's thread calls it.
    if (bridge.oneThread || !use_module_wait()) {
        pause_for(bridge.config.pollMs);
        trace("woken: poll-ms over");
        return Woken::kPoll;
    }
    Woken woken = block_in_module_wait();
    trace("woken: %s", woken_words(woken));
    return woken;
}

// An arrival handed out after the program recorded the one before it (its record may have
// waited for another bench's turn): a token swapped or taken out meanwhile was presented all
// the same, and the program reads it as the look did; the one there now arrives at the next
// look, as the knowledge still holds the look's token.
void hand_out_read(CK_SLOT_ID slot) {
    auto found = bridge.known.slots.known.find(slot);
    auto read = bridge.lastRead.find(slot);
    if (!module_started() || found == bridge.known.slots.known.end() ||
        read == bridge.lastRead.end()) {
        trace("arrival handed out: slot %lu", static_cast<unsigned long>(slot));
        return;
    }
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    CK_RV rv = bridge.module->C_GetTokenInfo(slot, &info);
    bool stands = look_read_stands(found->second, rv, token_id(info));
    if (stands) {
        bridge.handedRead[slot] = read->second;
    }
    std::string gone = stands ? ", its token gone from it since the look (read now returned " +
                                    result_words(rv) + "): the look's read is the program's"
                              : "";
    trace("arrival handed out: slot %lu%s", static_cast<unsigned long>(slot), gone.c_str());
}

CK_RV CK_CALL bridge_wait(CK_FLAGS, CK_SLOT_ID* slot, CK_ULONG* event, CK_ULONG*, CK_VOID_PTR) {
    if (slot == nullptr || event == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    for (;;) {
        if (!bridge.pending.empty()) {
            hand_out_read(bridge.pending.front());
            *slot = bridge.pending.front();
            *event = 1;
            bridge.pending.pop_front();
            return CKR_OK;
        }
        bool first = !bridge.looked;
        Woken woken = Woken::kPoll;
        if (bridge.lookRetryMs != 0) {
            // After a failed look, whatever the module's wait does.
            pause_for(bridge.lookRetryMs);
        } else if (!first) {
            woken = wait_for_change();
        }
        bridge.handedRead.clear();
        Look now;
        if (!look(&now)) {
            unsigned next = bridge.lookRetryMs == 0 ? kFirstRetryMs : bridge.lookRetryMs * 2;
            bridge.lookRetryMs = next < bridge.config.pollMs ? next : bridge.config.pollMs;
            trace("look failed: pausing %u ms", bridge.lookRetryMs);
            continue;
        }
        bridge.lookRetryMs = 0;
        Happening what = happening(Happening::kLook);
        what.look = now;
        what.woken = woken;
        what.first = first;
        Outcome outcome = happen(what);
        bridge.pending.insert(bridge.pending.end(), outcome.arrived.begin(),
                              outcome.arrived.end());
        bridge.looked = true;
    }
}

CK_RV CK_CALL not_supported() { return CKR_FUNCTION_NOT_SUPPORTED; }

AUX_FUNCTION_LIST auxList = {CK_VERSION{1, 0}, not_supported, not_supported, not_supported,
                             bridge_wait};

CK_RV CK_CALL bridge_get_function_list(CK_FUNCTION_LIST** list) {
    if (list == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::call_once(loading, [] { bridge.usable = load(); });
    *list = bridge.usable ? &bridge.list : nullptr;
    return bridge.usable ? CKR_OK : CKR_GENERAL_ERROR;
}

}  // namespace

CK_EXPORT CK_RV CK_CALL C_GetFunctionList(CK_FUNCTION_LIST** list) {
    return bridge_get_function_list(list);
}

CK_EXPORT CK_RV CK_CALL V_GetAuxFunctionList(AUX_FUNCTION_LIST** list) {
    if (list == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *list = &auxList;
    return CKR_OK;
}
