/*
 * Loads the token module, finds both getters, calls each for its table, checks the tables, then
 * initialises. Each step needs the one before it, and C_Initialize comes last, so a false return
 * means this code has not initialised the module. Earlier failures go out as a report line,
 * followed by words from the message table where there are some.
 */
#include "module_binding.h"

#include <cstdio>
#include <string>

#include "platform.h"
#include "report.h"

namespace {

const wchar_t kNullTable[] = L"cryptokiFunc is NULL";

void report_failure(const wchar_t* text, const PlatformFailure& failure) {
    report(text, failure.code);
    // Without words from the platform the report's code stands alone, with no empty line after it.
    if (!failure.words.empty()) {
        tell(Message::kLoaderWords, {failure.words});
    }
}

// A table the module did not give: the report's code says nothing of it, these words do.
void report_table(Message what, std::initializer_list<std::string> fields = {}) {
    report(kNullTable, platform_last_loader_error());
    tell(what, fields);
}

}  // namespace

bool bind_module(CK_FUNCTION_LIST** cryptokiFunc, AUX_FUNCTION_LIST** auxFunc) {
    PlatformFailure failure{0, std::string()};
    void* module = platform_load_module(&failure);
    if (module == nullptr) {
        report_failure(L"LoadLibrary failed", failure);
        return false;
    }
    *cryptokiFunc = nullptr;
    *auxFunc = nullptr;

    void* getFunctionList = platform_find_entry(module, "C_GetFunctionList", &failure);
    if (getFunctionList == nullptr) {
        report_failure(L"GetProcAddress - C_GetFunctionList", failure);
        return false;
    }
    // Looked up before either getter is called, so a module lacking one is turned down with
    // neither run.
    void* getAuxFunctionList = platform_find_entry(module, "V_GetAuxFunctionList", &failure);
    if (getAuxFunctionList == nullptr) {
        report_failure(L"GetProcAddress - V_GetAuxFunctionList", failure);
        return false;
    }

    // The only way from a looked-up address to a callable entry.
    reinterpret_cast<CK_C_GetFunctionList>(getFunctionList)(cryptokiFunc);
    // Nulled before the call, so a getter that writes nothing is caught here.
    if (*cryptokiFunc == nullptr) {
        report_table(Message::kNoFunctionList);
        return false;
    }
    CK_RV auxResult = reinterpret_cast<AUX_GetAuxFunctionList>(getAuxFunctionList)(auxFunc);
    if (auxResult != 0) {
        char value[32];
        std::snprintf(value, sizeof value, "0x%lX", static_cast<unsigned long>(auxResult));
        std::string name = ckr_name(auxResult);
        // A result without a name is shown in hex: 255 gives 0xFF. There is no return here, as the
        // table pointer decides next.
        report_table(Message::kAuxResult, {name.empty() ? std::string(value) : name});
    }
    if (*auxFunc == nullptr) {
        report_table(Message::kNoAuxFunctionList);
        return false;
    }
    if ((*auxFunc)->WaitSlotEvent == nullptr) {
        report_table(Message::kNoWaitEntry);
        return false;
    }

    CK_RV rv = (*cryptokiFunc)->C_Initialize(nullptr);
    // A module already initialised in this process counts as success and is not reported.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        report_about(L"C_Initialize", static_cast<uint32_t>(rv), "C_Initialize", ckr_name(rv));
    }
    return true;
}
