// A module named like the token maker's that gives serial_capture its two entry points over
// any standard PKCS#11 module: the module's own function list, and an auxiliary table whose
// wait hands out one token arrival per call.
//
// The tool calls from its one thread. The module's own wait runs on a thread of the bridge's,
// so that the tool's wait can also look every backstop-ms (a module's wait may miss a token);
// `lock` guards everything the two threads share.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "arrivals.h"
#include "bridge_config.h"
#include "bridge_platform.h"
#include "cryptoki.h"
#include "cryptoki_names.h"
#include "shared_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kConfigFile[] = "QMSN.conf";
// A wait back this soon, with nothing changed at the look after it, has not waited; this
// many in a row is a module whose wait cannot block.
const auto kQuickWait = std::chrono::milliseconds(50);
const unsigned kQuickWaitsInARow = 5;
// After a failed wait the module is started again at once, then after pauses growing from
// this to poll-ms: a service restarted (pcscd) is back within a second or so.
const unsigned kFirstRetryMs = 50;

// The module's wait, on the bridge's own thread: one wait per request.
struct Waiter {
    bool started;         // the thread runs
    bool wanted;          // one more wait is asked for
    bool waiting;         // the thread is in the module's wait
    bool done;            // a wait has come back with `result`
    CK_RV result;
    Clock::time_point askedAt;
    unsigned generation;  // the module's starts: a wait begun before the latest one is void
};

struct Bridge {
    bool loaded;
    bool usable;
    BridgeConfig config;
    CK_FUNCTION_LIST* module;   // the standard module's own list
    CK_FUNCTION_LIST list;      // the list handed out: the module's, but for a few entries
    bool initialized;           // the module has started and not been found stopped since
    bool looked;                // the first look has been made
    bool canBlock;              // the module's C_WaitForSlotEvent may still block for us
    bool troubled;              // a failing look has been told and not yet outlived
    bool waitTroubled;          // a failing wait has been told and not yet outlived
    unsigned waitRetryMs;       // the pause before starting the module again, growing
    unsigned quickWaits;        // waits in a row back at once with nothing changed
    Look known;                 // the tokens at the last look
    std::map<CK_SLOT_ID, CK_TOKEN_INFO> lastRead;  // the last good read of each known token
    std::set<CK_SLOT_ID> unreadAtStart;  // tokens there at start, to skip, not read yet
    std::deque<CK_SLOT_ID> pending;
    Waiter waiter;
};

Bridge bridge{};
// Never destroyed: the waiter thread may still be in them when the process ends.
std::mutex& lock = *new std::mutex;
std::condition_variable& changed = *new std::condition_variable;  // the waiter's state moved
CK_C_INITIALIZE_ARGS initializeArgs{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK,
                                    nullptr};

void say(const std::string& text) {
    std::fprintf(stderr, "QMSN bridge: %s\n", text.c_str());
    std::fflush(stderr);
}

// "CKR_DEVICE_ERROR (0x00000030)", or the code alone for one the standard does not name.
std::string result_words(CK_RV rv) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv));
    const char* name = cryptoki_result_name(rv);
    return name != nullptr ? std::string(name) + " (" + code + ")" : std::string(code);
}

std::string every_poll() { return "every " + std::to_string(bridge.config.pollMs) + " ms"; }

// Said once per run of failures, so that a module that stays broken is heard, not repeated.
void trouble(const std::string& what) {
    if (!bridge.troubled) {
        say(what + "; looking again " + every_poll());
        bridge.troubled = true;
    }
}

// Starts the module, or starts it again after `restart`; true once it has started.
bool start_module(bool restart) {
    CK_FUNCTION_LIST* module = bridge.module;
    if (restart) {
        module->C_Finalize(nullptr);
        bridge.initialized = false;
    }
    // A wait begun before this start is ended by the finalisation, and says nothing.
    ++bridge.waiter.generation;
    // The module is called from two threads of ours: let it lock as it must.
    CK_RV rv = module->C_Initialize(&initializeArgs);
    bridge.initialized = rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    if (!bridge.initialized) {
        trouble("C_Initialize returned " + result_words(rv));
    }
    return bridge.initialized;
}

CK_RV CK_CALL bridge_initialize(CK_VOID_PTR) {
    std::lock_guard<std::mutex> hold(lock);
    CK_RV rv = bridge.module->C_Initialize(&initializeArgs);
    bridge.initialized = rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // The tool reports a failure itself; the bridge starts the module again at its looks.
    return rv == CKR_CRYPTOKI_ALREADY_INITIALIZED ? CKR_OK : rv;
}

// A read that fails now and then gives the token's last good read, so that the tool still
// records a token the bridge has seen arrive.
CK_RV CK_CALL bridge_get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    CK_RV rv = bridge.module->C_GetTokenInfo(slot, info);
    if (rv == CKR_OK || info == nullptr || read_says_gone(rv)) {
        return rv;
    }
    std::lock_guard<std::mutex> hold(lock);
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
    std::string path = !named.empty() ? named : bridge_own_directory() + kConfigFile;
    std::string text;
    std::string words;
    if (!bridge_read_text(path, &text, &words)) {
        say(path + ": " + words);
        return false;
    }
    std::string error;
    if (!parse_bridge_config(text, &bridge.config, &error)) {
        say(path + ": " + error);
        return false;
    }
    std::string modulePath =
        module_path_from(path, bridge.config.module,
                         bridge_path_is_absolute(bridge.config.module), bridge_path_separators());
    void* module = bridge_load_module(modulePath, &words);
    if (module == nullptr) {
        say(modulePath + ": " + words);
        return false;
    }
    void* entry = bridge_find_entry(module, "C_GetFunctionList");
    if (entry == nullptr) {
        say(modulePath + ": no C_GetFunctionList: not a PKCS#11 module");
        return false;
    }
    CK_FUNCTION_LIST* list = nullptr;
    CK_RV rv = reinterpret_cast<CK_C_GetFunctionList>(entry)(&list);
    if (rv != CKR_OK || list == nullptr) {
        say(modulePath + ": C_GetFunctionList returned " + result_words(rv) + " and no list");
        return false;
    }
    bridge.module = list;
    bridge.list = *list;
    bridge.list.C_Initialize = bridge_initialize;
    bridge.list.C_GetFunctionList = bridge_get_function_list;
    bridge.list.C_GetTokenInfo = bridge_get_token_info;
    bridge.canBlock = list->C_WaitForSlotEvent != nullptr;
    return true;
}

// The slots with a token; false when the module could not say. A module found stopped is
// started again first.
bool list_slots(std::vector<CK_SLOT_ID>* slots) {
    CK_FUNCTION_LIST* module = bridge.module;
    CK_RV rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    for (int starts = 0; rv == CKR_CRYPTOKI_NOT_INITIALIZED && starts < 2; ++starts) {
        if (!bridge.initialized && !start_module(false)) {
            return false;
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
            bridge.initialized = false;
        } else if (rv == CKR_OK) {
            slots->resize(count);
        }
    }
    if (rv != CKR_OK) {
        trouble("C_GetSlotList returned " + result_words(rv));
        return false;
    }
    return true;
}

// The tokens present now; false when the module could not say.
bool look(Look* now) {
    if (bridge.config.reinitialize && bridge.looked) {
        // Some modules see new tokens only when they start (SoftHSM2 reads its tokens then).
        if (!start_module(true)) {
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
        auto known = bridge.known.find(slot);
        auto last = bridge.lastRead.find(slot);
        bool atStart = bridge.unreadAtStart.count(slot) != 0 ||
                       (!bridge.looked && !bridge.config.recordTokensAtStart);
        if (rv == CKR_OK) {
            (*now)[slot] = std::string(reinterpret_cast<const char*>(info.serialNumber),
                                       sizeof info.serialNumber);
            read[slot] = info;
            if (bridge.unreadAtStart.count(slot) != 0) {
                // Read at last: known as if it had read at start, and so skipped.
                bridge.known[slot] = (*now)[slot];
            }
        } else if (!read_says_gone(rv) && known != bridge.known.end() &&
                   last != bridge.lastRead.end()) {
            // A read that failed now and then: the token is still the one it was.
            (*now)[slot] = known->second;
            read[slot] = last->second;
        } else if (!read_says_gone(rv) && atStart) {
            // There at start all the same: to be skipped when it reads, not recorded.
            unreadAtStart.insert(slot);
        }
        // Otherwise a token that cannot be read now (being put in, say) is not there yet.
    }
    bridge.unreadAtStart = unreadAtStart;
    bridge.lastRead = read;
    bridge.troubled = false;
    return true;
}

void wait_on_module() {
    std::unique_lock<std::mutex> hold(lock);
    Waiter& waiter = bridge.waiter;
    for (;;) {
        changed.wait(hold, [&] { return waiter.wanted; });
        waiter.wanted = false;
        waiter.waiting = true;
        unsigned generation = waiter.generation;
        CK_FUNCTION_LIST* module = bridge.module;
        hold.unlock();
        CK_SLOT_ID slot = 0;
        CK_RV rv = module->C_WaitForSlotEvent(0, &slot, nullptr);
        hold.lock();
        waiter.waiting = false;
        if (generation == waiter.generation) {
            waiter.done = true;
            waiter.result = rv;
        }
        changed.notify_all();
    }
}

void pause_for(std::unique_lock<std::mutex>& hold, unsigned milliseconds) {
    if (milliseconds == 0) {
        return;
    }
    // Lets the waiter thread come back meanwhile; what it brings is taken at the next wait.
    auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (changed.wait_until(hold, until) != std::cv_status::timeout) {
    }
}

// How the module's wait came back, for the look after it.
enum class Woken { kBackstop, kPoll, kQuickEvent, kEvent };

// Blocks until something may have changed: in the module's own wait where it has one that
// works, but no longer than backstop-ms; else for one poll interval.
Woken wait_for_change(std::unique_lock<std::mutex>& hold) {
    Waiter& waiter = bridge.waiter;
    if (!bridge.canBlock || !bridge.initialized) {
        pause_for(hold, bridge.config.pollMs);
        return Woken::kPoll;
    }
    if (!waiter.started) {
        if (!start_detached_thread(wait_on_module)) {
            // No thread to wait on: looking is all that is left.
            say("no thread for C_WaitForSlotEvent; looking " + every_poll() + " instead");
            bridge.canBlock = false;
            pause_for(hold, bridge.config.pollMs);
            return Woken::kPoll;
        }
        waiter.started = true;
    }
    auto backstop = Clock::now() + std::chrono::milliseconds(bridge.config.backstopMs);
    while (!waiter.done) {
        if (!waiter.waiting && !waiter.wanted) {
            waiter.wanted = true;
            waiter.askedAt = Clock::now();
            changed.notify_all();
        }
        if (changed.wait_until(hold, backstop) == std::cv_status::timeout && !waiter.done) {
            if (waiter.waiting) {
                bridge.waitTroubled = false;  // it blocks: it works
                bridge.waitRetryMs = 0;
            }
            return Woken::kBackstop;
        }
    }
    waiter.done = false;
    CK_RV rv = waiter.result;
    if (rv == CKR_OK) {
        bridge.waitTroubled = false;
        bridge.waitRetryMs = 0;
        return Clock::now() - waiter.askedAt < kQuickWait ? Woken::kQuickEvent : Woken::kEvent;
    }
    if (rv == CKR_FUNCTION_NOT_SUPPORTED) {
        // It cannot wait: look instead, from now on.
        bridge.canBlock = false;
    } else if (rv != CKR_NO_EVENT) {
        // A module whose service went away and came back (pcscd restarted) fails its wait
        // until it is started again.
        if (!bridge.waitTroubled) {
            say("C_WaitForSlotEvent returned " + result_words(rv) +
                "; starting the module again until it waits");
            bridge.waitTroubled = true;
        }
        pause_for(hold, bridge.waitRetryMs);
        unsigned next = bridge.waitRetryMs == 0 ? kFirstRetryMs : bridge.waitRetryMs * 2;
        bridge.waitRetryMs = next < bridge.config.pollMs ? next : bridge.config.pollMs;
        start_module(true);
        return Woken::kPoll;
    }
    pause_for(hold, bridge.config.pollMs);
    return Woken::kPoll;
}

CK_RV CK_CALL bridge_wait(CK_FLAGS, CK_SLOT_ID* slot, CK_ULONG* event, CK_ULONG*, CK_VOID_PTR) {
    if (slot == nullptr || event == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        if (!bridge.pending.empty()) {
            *slot = bridge.pending.front();
            *event = 1;
            bridge.pending.pop_front();
            return CKR_OK;
        }
        bool first = !bridge.looked;
        Woken woken = first ? Woken::kPoll : wait_for_change(hold);
        Look now;
        if (!look(&now)) {
            if (first) {
                pause_for(hold, bridge.config.pollMs);
            }
            continue;
        }
        bridge.looked = true;
        if (woken == Woken::kQuickEvent && now == bridge.known) {
            if (++bridge.quickWaits == kQuickWaitsInARow) {
                bridge.canBlock = false;
                say("C_WaitForSlotEvent returned CKR_OK " + std::to_string(kQuickWaitsInARow) +
                    " times in a row at once, with nothing changed; looking " + every_poll() +
                    " instead");
            }
        } else {
            bridge.quickWaits = 0;
        }
        if (first && !bridge.config.recordTokensAtStart) {
            bridge.known = now;
            continue;
        }
        for (CK_SLOT_ID arrived : arrivals(bridge.known, now)) {
            bridge.pending.push_back(arrived);
        }
        bridge.known = now;
    }
}

CK_RV CK_CALL not_supported() { return CKR_FUNCTION_NOT_SUPPORTED; }

AUX_FUNCTION_LIST auxList = {CK_VERSION{1, 0}, not_supported, not_supported, not_supported,
                             bridge_wait};

CK_RV CK_CALL bridge_get_function_list(CK_FUNCTION_LIST** list) {
    if (list == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> hold(lock);
    if (!bridge.loaded) {
        bridge.loaded = true;
        bridge.usable = load();
    }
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
