// The stand-in's standard module, for the bridge's tests: started by C_Initialize, stopped by
// C_Finalize, with a slot list and C_WaitForSlotEvent. Its script's steps are taken one (or
// one `together` group) per blocking wait, each slot's event queued for the waits to report;
// by a deaf wait one each 100 ms, unreported; when it cannot wait, one per look at the slots.
// It is called from two threads (the bridge waits on one of its own): simLock guards its
// state.
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "simulator.h"
#include "simulator_state.h"

using namespace token_simulator;

namespace {

// Ends a wait blocked in the module, as a real module's C_Finalize does.
void stop_module() {
    sim.started = false;
    ++sim.stops;
    simStopped.notify_all();
}

enum class Taken { kStep, kUnreported, kHeld, kOut };

// The standard module's own: the events its blocking wait has not reported yet, oldest first,
// and a `hold` or `hold-for-looks` step under way.
struct Standard {
    std::deque<CK_SLOT_ID> events;
    bool holding = false;
    std::chrono::steady_clock::time_point heldSince;
    unsigned long looks = 0;      // listings of the present tokens, one a look at the slots
    unsigned long looksSince = 0; // of those, the count when the hold began
    CK_SLOT_ID shift = 0;  // `slot-ids move`: what the latest listing added to each slot's id
    unsigned inside = 0;   // calls under way, a blocked wait among them
    bool slowRead = false; // `slow-read`: the next read of slowReadSlot takes slowReadMs
    CK_SLOT_ID slowReadSlot = 0;
    CK_ULONG slowReadMs = 0;
    CK_ULONG slowDontBlockMs = 0;  // `slow-dont-block`: the next call with the flag takes this
};

Standard standard;

// A call under way, counted while simLock is held at its start and its end. A module started
// without CKF_OS_LOCKING_OK was promised one call at a time: a second is traced.
struct InCall {
    InCall() {
        if (++standard.inside > 1 && sim.oneThread) {
            trace_fault("calls at once");
        }
    }
    ~InCall() { --standard.inside; }
};

// Waits `milliseconds` without simLock, as a module busy with a device does: other calls
// go on meanwhile.
void busy_for(std::unique_lock<std::mutex>& hold, CK_ULONG milliseconds) {
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    hold.lock();
}

// Takes the next step; kHeld while a `hold` lasts, kOut once the script has run out. `group`
// is how many steps a `together` before it asks to be taken at once.
Taken next_standard_step(CK_SLOT_ID* slot, CK_ULONG* group) {
    const std::vector<Step>& steps = sim.script.steps;
    while (sim.nextStep < steps.size()) {
        const Step& step = steps[sim.nextStep++];
        switch (step.kind) {
            case kInsert:
                put_token(step.slot, step.serial, false, CKR_OK);
                trace_line("insert %lu", static_cast<unsigned long>(step.slot));
                if (step.unreported) {
                    return Taken::kUnreported;
                }
                break;
            case kEvent:
                // A slot's event reported late, with nothing changed now.
                trace_line("event %lu", static_cast<unsigned long>(step.slot));
                break;
            case kRemove:
                sim.slots.erase(step.slot);
                trace_line("remove %lu", static_cast<unsigned long>(step.slot));
                break;
            case kSlotListFails:
                sim.slotListFailure = step.value;
                sim.slotListFailures = step.repeat;
                trace_line("slot-list-fails");
                break;
            case kUninitialize:
                stop_module();
                trace_line("uninitialize");
                break;
            case kTokenInfoFails:
                sim.tokenInfoFailure = step.value;
                sim.tokenInfoPeriod = step.period;
                sim.tokenInfoFailures = step.repeat;
                sim.tokenInfoReads = 0;
                trace_line("token-info-fails");
                break;
            case kTogether:
                *group = step.value;
                trace_line("together %lu", static_cast<unsigned long>(step.value));
                continue;
            case kSlowRead:
                standard.slowRead = true;
                standard.slowReadSlot = step.slot;
                standard.slowReadMs = step.value;
                trace_line("slow-read %lu", static_cast<unsigned long>(step.slot));
                continue;
            case kSlowDontBlock:
                standard.slowDontBlockMs = step.value;
                trace_line("slow-dont-block");
                continue;
            case kRelabel: {
                // As C_InitToken does: a new label, the serial kept, and no event.
                auto token = sim.slots.find(step.slot);
                if (token != sim.slots.end()) {
                    std::memset(token->second.label, ' ', sizeof token->second.label);
                    std::memcpy(token->second.label, step.text.data(), step.text.size());
                }
                trace_line("relabel %lu", static_cast<unsigned long>(step.slot));
                return Taken::kUnreported;
            }
            case kHold: {
                auto now = std::chrono::steady_clock::now();
                if (!standard.holding) {
                    standard.holding = true;
                    standard.heldSince = now;
                    trace_line("hold");
                }
                if (now - standard.heldSince < std::chrono::milliseconds(step.value)) {
                    --sim.nextStep;
                    return Taken::kHeld;
                }
                standard.holding = false;
                continue;
            }
            case kHoldForLooks:
                // Counted in the client's looks, not in time: what its looks find does not
                // hang on how soon it comes back to look.
                if (!standard.holding) {
                    standard.holding = true;
                    standard.looksSince = standard.looks;
                    trace_line("hold");
                }
                if (standard.looks - standard.looksSince < step.value) {
                    --sim.nextStep;
                    return Taken::kHeld;
                }
                standard.holding = false;
                continue;
            case kToken:
            case kUnreadable:
            case kWaitFails:
            case kWaitFailsForEver:
            case kSlowWaitFails:
            case kSlowWaitFailsForEver:
            case kEmptyWait:
            case kEmptyWaitForEver:
            case kBurst:
            case kPause:
            case kEnd:
                continue;  // the token maker's module's steps
        }
        *slot = step.slot;
        return Taken::kStep;
    }
    if (!sim.traceClosed) {
        trace_line("idle");
        sim.traceClosed = true;
    }
    return Taken::kOut;
}

// Takes the next step, or the group a `together` names, each queueing its slot's event but
// an unreported one.
Taken take_steps() {
    CK_ULONG group = 1;
    CK_SLOT_ID slot = 0;
    Taken taken = next_standard_step(&slot, &group);
    if (taken != Taken::kStep && taken != Taken::kUnreported) {
        return taken;
    }
    if (taken == Taken::kStep) {
        standard.events.push_back(slot);
    }
    for (CK_ULONG more = 1; more < group; ++more) {
        CK_ULONG inner = 1;
        taken = next_standard_step(&slot, &inner);
        if (taken != Taken::kStep && taken != Taken::kUnreported) {
            break;
        }
        if (taken == Taken::kStep) {
            standard.events.push_back(slot);
        }
    }
    return Taken::kStep;
}

CK_RV CK_CALL sim_finalize(CK_VOID_PTR) {
    std::unique_lock<std::mutex> hold(simLock);
    InCall inside;
    trace_line("C_Finalize");
    switch (sim.script.settings.finalize) {
        case kFinalizeEndsWaits:
            stop_module();
            break;
        case kFinalizeLeavesWaits:
            // Stopped, but a wait blocked now goes on, to report after the next start.
            sim.started = false;
            break;
        case kFinalizeHangs:
            for (;;) {
                busy_for(hold, 3600000);
            }
    }
    // The wait it ended may return meanwhile.
    busy_for(hold, sim.script.settings.finalizeLingersMs);
    return CKR_OK;
}

CK_RV CK_CALL sim_get_slot_list(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
    std::lock_guard<std::mutex> hold(simLock);
    InCall inside;
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (!sim.started) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (tokenPresent == CK_TRUE && list == nullptr) {
        if (sim.slotListFailures > 0) {
            --sim.slotListFailures;
            return sim.slotListFailure;
        }
        if (sim.script.settings.slotIdsMove) {
            ++standard.shift;
        }
        ++standard.looks;
        SlotEvents answer = sim.script.settings.slotEvents;
        if (answer != kBlocking && answer != kDeaf) {
            take_steps();
            // Only a blocking wait reports what changed.
            standard.events.clear();
            if (!sim.started) {
                return CKR_CRYPTOKI_NOT_INITIALIZED;  // the step was `uninitialize`
            }
        }
    }
    CK_ULONG present = static_cast<CK_ULONG>(sim.slots.size());
    if (list != nullptr) {
        if (*count < present) {
            *count = present;
            return CKR_BUFFER_TOO_SMALL;
        }
        CK_ULONG at = 0;
        for (const auto& entry : sim.slots) {
            list[at++] = entry.first + standard.shift;
        }
    }
    *count = present;
    return CKR_OK;
}

// Reads fail now and then, from a token-info-fails step on.
CK_RV CK_CALL sim_standard_get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    std::unique_lock<std::mutex> hold(simLock);
    InCall inside;
    if (sim.started && standard.slowRead && slot - standard.shift == standard.slowReadSlot) {
        // The script's next step is taken while this token is read: a token put in or
        // swapped meanwhile.
        standard.slowRead = false;
        take_steps();
        busy_for(hold, standard.slowReadMs);
    }
    if (!sim.started) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (sim.tokenInfoFailures > 0 && ++sim.tokenInfoReads % sim.tokenInfoPeriod == 0) {
        --sim.tokenInfoFailures;
        trace_line("C_GetTokenInfo %lu fails", static_cast<unsigned long>(slot));
        return sim.tokenInfoFailure;
    }
    return sim_get_token_info(slot - standard.shift, info);
}

// Blocks until the module is stopped, then answers as a finalised module does.
CK_RV block_until_stopped(std::unique_lock<std::mutex>& hold) {
    unsigned long stops = sim.stops;
    simStopped.wait(hold, [&] { return sim.stops != stops; });
    return CKR_CRYPTOKI_NOT_INITIALIZED;
}

// How long a blocking wait waits for its next step, as a token takes a moment to be put in:
// long enough to be told from a wait that does not block.
const auto kStepAfter = std::chrono::milliseconds(100);

CK_RV CK_CALL sim_wait_for_slot_event(CK_FLAGS flags, CK_SLOT_ID* slot, CK_VOID_PTR) {
    std::unique_lock<std::mutex> hold(simLock);
    InCall inside;
    SlotEvents answer = sim.script.settings.slotEvents;
    if (answer == kUnsupported) {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    if (!sim.started) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (answer == kNoEvent) {
        return CKR_NO_EVENT;
    }
    DontBlock dontBlock = sim.script.settings.dontBlock;
    if ((flags & CKF_DONT_BLOCK) != 0 && dontBlock == kDontBlockRefused) {
        return CKR_ARGUMENTS_BAD;
    }
    if ((flags & CKF_DONT_BLOCK) != 0 && dontBlock == kDontBlockHonoured) {
        if (standard.slowDontBlockMs != 0) {
            CK_ULONG slowMs = standard.slowDontBlockMs;
            standard.slowDontBlockMs = 0;
            busy_for(hold, slowMs);
        }
        if (standard.events.empty()) {
            return CKR_NO_EVENT;
        }
        *slot = standard.events.front() + standard.shift;
        standard.events.pop_front();
        return CKR_OK;
    }
    if (answer == kFailing) {
        return CKR_DEVICE_ERROR;
    }
    if (answer == kAtOnce) {
        *slot = 0;
        return CKR_OK;
    }
    trace_line("C_WaitForSlotEvent");
    // A finalisation that leaves waits never moves `stops`: this wait outlives it.
    unsigned long stops = sim.stops;
    while (answer == kDeaf) {
        // The slots change while it waits, and it never says so.
        if (simStopped.wait_for(hold, kStepAfter, [&] { return sim.stops != stops; })) {
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
        if (take_steps() == Taken::kOut) {
            return block_until_stopped(hold);
        }
        standard.events.clear();
    }
    while (standard.events.empty()) {
        if (simStopped.wait_for(hold, kStepAfter, [&] { return sim.stops != stops; })) {
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
        if (take_steps() == Taken::kOut) {
            return block_until_stopped(hold);
        }
    }
    *slot = standard.events.front() + standard.shift;
    standard.events.pop_front();
    return CKR_OK;
}

// A start may report each token there as a change, as OpenSC's first wait after it does.
CK_RV CK_CALL sim_standard_initialize(CK_VOID_PTR args) {
    CK_RV rv = common_function_list().C_Initialize(args);
    std::lock_guard<std::mutex> hold(simLock);
    InCall inside;
    if (sim.started && sim.script.settings.startReportsTokens) {
        for (const auto& entry : sim.slots) {
            standard.events.push_back(entry.first);
        }
    }
    return rv;
}

CK_FUNCTION_LIST standardFunctionList = [] {
    CK_FUNCTION_LIST list = common_function_list();
    list.C_Initialize = sim_standard_initialize;
    list.C_Finalize = sim_finalize;
    list.C_GetSlotList = sim_get_slot_list;
    list.C_GetTokenInfo = sim_standard_get_token_info;
    list.C_WaitForSlotEvent = sim_wait_for_slot_event;
    return list;
}();

}  // namespace

CK_RV simulator_get_standard_function_list(CK_FUNCTION_LIST** list) {
    return hand_out(&standardFunctionList, list);
}
