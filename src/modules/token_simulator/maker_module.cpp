// The stand-in for the token maker's module: C_Initialize, C_GetTokenInfo and the auxiliary
// table's wait, which takes one script step per call (or one typed line).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "simulator.h"
#include "simulator_platform.h"
#include "simulator_state.h"

using namespace token_simulator;

namespace {

bool file_exists(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file != nullptr) {
        std::fclose(file);
    }
    return file != nullptr;
}

// A token arrives: event 1 in its slot.
void present(CK_SLOT_ID slot, const unsigned char (&serial)[16], bool serialOnly, CK_RV failWith,
             CK_SLOT_ID* slotOut, CK_ULONG* eventOut) {
    put_token(slot, serial, serialOnly, failWith);
    *slotOut = slot;
    *eventOut = 1;
}

// Each line typed is a token whose serial is that line, blank-padded to 16; an empty line
// presents nothing.
bool next_typed_token(CK_SLOT_ID* slot, CK_ULONG* event) {
    char line[256];
    do {
        if (std::fgets(line, sizeof line, stdin) == nullptr) {
            return false;
        }
        if (std::strchr(line, '\n') == nullptr) {
            // The rest of a line longer than the buffer is still this line, not another token.
            int c;
            do {
                c = std::fgetc(stdin);
            } while (c != '\n' && c != EOF);
        }
        line[std::strcspn(line, "\r\n")] = '\0';
    } while (line[0] == '\0');
    unsigned char serial[16];
    std::memset(serial, ' ', sizeof serial);
    std::memcpy(serial, line, strnlen(line, sizeof serial));
    present(0, serial, false, CKR_OK, slot, event);
    return true;
}

// What the program must pass to every wait: no flags, no reserved pointer, the same `extra`
// each time, and a slot preset to all bits. Anything else is in the trace, for the tests.
void check_wait_arguments(CK_FLAGS flags, CK_SLOT_ID* slot, CK_ULONG* event, CK_ULONG* extra,
                          CK_VOID_PTR reserved) {
    static CK_ULONG* firstExtra = nullptr;
    std::string wrong;
    if (flags != 0) {
        wrong += " flags";
    }
    if (reserved != nullptr) {
        wrong += " reserved";
    }
    if (slot == nullptr || *slot != ~static_cast<CK_SLOT_ID>(0)) {
        wrong += " slot";
    }
    if (event == nullptr) {
        wrong += " event";
    }
    if (firstExtra == nullptr) {
        firstExtra = extra;
    }
    if (extra == nullptr || extra != firstExtra) {
        wrong += " extra";
    }
    if (wrong.empty()) {
        trace_line("WaitSlotEvent");
    } else {
        trace_line("WaitSlotEvent wrong argument:%s", wrong.c_str());
    }
}

CK_RV CK_CALL sim_wait_slot_event(CK_FLAGS flags, CK_SLOT_ID* slot, CK_ULONG* event,
                                  CK_ULONG* extra, CK_VOID_PTR reserved) {
    check_wait_arguments(flags, slot, event, extra, reserved);
    if (slot == nullptr || event == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (sim.interactive) {
        if (next_typed_token(slot, event)) {
            return CKR_OK;
        }
        trace_line("idle");
        simulator_block_for_ever();
    }
    const std::vector<Step>& steps = sim.script.steps;
    while (sim.nextStep < steps.size()) {
        const Step& step = steps[sim.nextStep];
        bool forEver = step.kind == kWaitFailsForEver || step.kind == kSlowWaitFailsForEver ||
                       step.kind == kEmptyWaitForEver;
        if (sim.stepDone == step.repeat && !forEver) {
            sim.stepDone = 0;
            ++sim.nextStep;
            continue;
        }
        ++sim.stepDone;
        switch (step.kind) {
            case kToken:
                present(step.slot, step.serial, step.serialOnly, CKR_OK, slot, event);
                return CKR_OK;
            case kUnreadable:
                present(step.slot, step.serial, false, step.value, slot, event);
                return CKR_OK;
            case kEvent:
                *slot = step.slot;
                *event = step.value;
                return CKR_OK;
            case kWaitFails:
            case kWaitFailsForEver:
                return step.value;
            case kSlowWaitFails:
            case kSlowWaitFailsForEver:
                simulator_sleep_us(step.microseconds);
                return step.value;
            case kEmptyWait:
            case kEmptyWaitForEver:
                return CKR_OK;  // writing neither slot nor event
            case kBurst: {
                char digits[32];
                std::snprintf(digits, sizeof digits, "%s%0*lu", step.text.c_str(),
                              static_cast<int>(16 - step.text.size()), sim.stepDone);
                unsigned char serial[16];
                std::memcpy(serial, digits, sizeof serial);
                present(step.slot, serial, false, CKR_OK, slot, event);
                return CKR_OK;
            }
            case kPause:
                // Lets a test change the world (free a disk, say) between two steps.
                trace_line("paused");
                while (!file_exists(step.text.c_str())) {
                    simulator_sleep_briefly();
                }
                continue;
            case kEnd:
                std::exit(static_cast<int>(step.value));
            case kInsert:
            case kRemove:
            case kSlotListFails:
            case kUninitialize:
            case kTokenInfoFails:
            case kTogether:
            case kHold:
            case kHoldForLooks:
            case kSlowRead:
            case kRelabel:
            case kSlowDontBlock:
                continue;  // the standard module's steps
        }
    }
    trace_line("idle");
    simulator_block_for_ever();
}

CK_FUNCTION_LIST functionList = common_function_list();

AUX_FUNCTION_LIST auxList = [] {
    AUX_FUNCTION_LIST list;
    std::memset(&list, 0, sizeof list);
    list.version = CK_VERSION{1, 0};
    list.WaitSlotEvent = sim_wait_slot_event;
    return list;
}();

}  // namespace

CK_RV simulator_get_function_list(CK_FUNCTION_LIST** list) { return hand_out(&functionList, list); }

CK_RV simulator_get_aux_function_list(AUX_FUNCTION_LIST** list) {
    load();
    trace_line("V_GetAuxFunctionList");
    if (sim.script.settings.noWaitEntry) {
        auxList.WaitSlotEvent = nullptr;
    }
    if (!sim.script.settings.noAuxTable) {
        *list = &auxList;
    }
    return sim.script.settings.auxResult;
}
