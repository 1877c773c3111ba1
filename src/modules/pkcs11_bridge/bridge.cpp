// A module named like the token maker's that gives serial_capture its two entry points over
// any standard PKCS#11 module: the module's own function list, and an auxiliary table whose
// wait hands out one token arrival per call.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arrivals.h"
#include "bridge_config.h"
#include "bridge_platform.h"
#include "cryptoki.h"

#if defined(_WIN32)
#define BRIDGE_EXPORT extern "C" __declspec(dllexport)
#else
#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

const char kConfigFile[] = "QMSN.conf";

struct Bridge {
    bool loaded;
    bool usable;
    BridgeConfig config;
    CK_FUNCTION_LIST* module;   // the standard module's own list
    CK_FUNCTION_LIST list;      // the list handed out: the module's, but for C_Initialize
    bool looked;                // the first look has been made
    bool canBlock;              // the module's C_WaitForSlotEvent may still block for us
    bool troubled;              // a failure has been told and not yet outlived
    Look known;                 // the tokens at the last look
    std::deque<CK_SLOT_ID> pending;
};

Bridge bridge{};
CK_C_INITIALIZE_ARGS initializeArgs{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK,
                                    nullptr};

void say(const std::string& text) {
    std::fprintf(stderr, "QMSN bridge: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string hex(CK_RV rv) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(rv));
    return text;
}

// Said once per run of failures, so that a module that stays broken is heard, not repeated.
void trouble(const std::string& what) {
    if (!bridge.troubled) {
        say(what + "; looking again every " + std::to_string(bridge.config.pollMs) + " ms");
        bridge.troubled = true;
    }
}

CK_RV CK_CALL bridge_initialize(CK_VOID_PTR) {
    // The module may be called from more than one thread of ours: let it lock as it must.
    CK_RV rv = bridge.module->C_Initialize(&initializeArgs);
    return rv == CKR_CRYPTOKI_ALREADY_INITIALIZED ? CKR_OK : rv;
}

CK_RV CK_CALL bridge_get_function_list(CK_FUNCTION_LIST** list);

bool load() {
    const char* named = std::getenv("QMSN_CONF");
    std::string path = named != nullptr && named[0] != '\0' ? named
                                                            : bridge_own_directory() + kConfigFile;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        say(path + ": " + std::strerror(errno));
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string error;
    if (!parse_bridge_config(text.str(), &bridge.config, &error)) {
        say(path + ": " + error);
        return false;
    }
    std::string words;
    void* module = bridge_load_module(bridge.config.module, &words);
    if (module == nullptr) {
        say(bridge.config.module + ": " + words);
        return false;
    }
    void* entry = bridge_find_entry(module, "C_GetFunctionList");
    if (entry == nullptr) {
        say(bridge.config.module + ": no C_GetFunctionList: not a PKCS#11 module");
        return false;
    }
    CK_FUNCTION_LIST* list = nullptr;
    CK_RV rv = reinterpret_cast<CK_C_GetFunctionList>(entry)(&list);
    if (rv != CKR_OK || list == nullptr) {
        say(bridge.config.module + ": C_GetFunctionList returned " + hex(rv) + " and no list");
        return false;
    }
    bridge.module = list;
    bridge.list = *list;
    bridge.list.C_Initialize = bridge_initialize;
    bridge.list.C_GetFunctionList = bridge_get_function_list;
    bridge.canBlock = list->C_WaitForSlotEvent != nullptr;
    return true;
}

// The tokens present now; false when the module could not say.
bool look(Look* now) {
    CK_FUNCTION_LIST* module = bridge.module;
    if (bridge.config.reinitialize && bridge.looked) {
        // Some modules see new tokens only when they start (SoftHSM2 reads its tokens then).
        module->C_Finalize(nullptr);
        CK_RV rv = module->C_Initialize(&initializeArgs);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            trouble("C_Initialize returned " + hex(rv));
            return false;
        }
    }
    CK_ULONG count = 0;
    // Asking for every slot first lets a module notice readers that came since.
    module->C_GetSlotList(CK_FALSE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = CKR_BUFFER_TOO_SMALL;
    for (int tries = 0; rv == CKR_BUFFER_TOO_SMALL && tries < 5; ++tries) {
        count = 0;
        rv = module->C_GetSlotList(CK_TRUE, nullptr, &count);
        if (rv != CKR_OK) {
            break;
        }
        slots.resize(count);
        rv = module->C_GetSlotList(CK_TRUE, slots.data(), &count);
    }
    if (rv != CKR_OK) {
        trouble("C_GetSlotList returned " + hex(rv));
        return false;
    }
    slots.resize(count);
    now->clear();
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        // A token that cannot be read now (being pulled, say) is not there yet.
        if (module->C_GetTokenInfo(slot, &info) == CKR_OK) {
            (*now)[slot] = std::string(reinterpret_cast<const char*>(info.serialNumber),
                                       sizeof info.serialNumber);
        }
    }
    bridge.troubled = false;
    return true;
}

// Blocks until something may have changed: in the module's own wait where it has one that
// works, else for one poll interval.
void wait_for_change() {
    if (bridge.canBlock) {
        CK_SLOT_ID slot = 0;
        CK_RV rv = bridge.module->C_WaitForSlotEvent(0, &slot, nullptr);
        if (rv == CKR_OK) {
            return;
        }
        if (rv != CKR_NO_EVENT) {
            // It cannot wait (CKR_FUNCTION_NOT_SUPPORTED) or no longer can: look instead.
            bridge.canBlock = false;
            if (rv != CKR_FUNCTION_NOT_SUPPORTED) {
                say("C_WaitForSlotEvent returned " + hex(rv) + "; looking every " +
                    std::to_string(bridge.config.pollMs) + " ms instead");
            }
        }
    }
    bridge_sleep_ms(bridge.config.pollMs);
}

CK_RV CK_CALL bridge_wait(CK_FLAGS, CK_SLOT_ID* slot, CK_ULONG* event, CK_ULONG*, CK_VOID_PTR) {
    if (slot == nullptr || event == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    for (;;) {
        if (!bridge.pending.empty()) {
            *slot = bridge.pending.front();
            *event = 1;
            bridge.pending.pop_front();
            return CKR_OK;
        }
        bool first = !bridge.looked;
        if (!first) {
            wait_for_change();
        }
        Look now;
        if (!look(&now)) {
            if (first) {
                bridge_sleep_ms(bridge.config.pollMs);
            }
            continue;
        }
        bridge.looked = true;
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
    if (!bridge.loaded) {
        bridge.loaded = true;
        bridge.usable = load();
    }
    *list = bridge.usable ? &bridge.list : nullptr;
    return bridge.usable ? CKR_OK : CKR_GENERAL_ERROR;
}

}  // namespace

BRIDGE_EXPORT CK_RV CK_CALL C_GetFunctionList(CK_FUNCTION_LIST** list) {
    return bridge_get_function_list(list);
}

BRIDGE_EXPORT CK_RV CK_CALL V_GetAuxFunctionList(AUX_FUNCTION_LIST** list) {
    if (list == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *list = &auxList;
    return CKR_OK;
}
