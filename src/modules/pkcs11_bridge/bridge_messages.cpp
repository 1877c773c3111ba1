#include "bridge_messages.h"

#include <cstddef>

namespace {

// In the order of BridgeMessage. A result is its standard name and code,
// "CKR_DEVICE_ERROR (0x00000030)", or the code alone.
const MessageForm kMessages[] = {
    {"{}: {}", "the configuration file cannot be read: its path, the system's words"},
    {"{}: {}", "the configuration is wrong: its path, what is wrong (one of the words below)"},
    {"module is not set", "what is wrong: no module line"},
    {"line {}: \"{}\" is not key = value", "what is wrong: a line without \"=\""},
    {"line {}: \"{}\" is set twice", "what is wrong: a key given twice"},
    {"line {}: \"{}\" has no value", "what is wrong: a key without a value"},
    {"line {}: poll-ms is a number of milliseconds, 1 to 60000", "what is wrong: poll-ms"},
    {"line {}: backstop-ms is a number of milliseconds, 1 to 600000",
     "what is wrong: backstop-ms"},
    {"line {}: rescan is list or reinitialize, not \"{}\"", "what is wrong: rescan"},
    {"line {}: tokens-at-start is record or skip, not \"{}\"", "what is wrong: tokens-at-start"},
    {"line {}: unknown key \"{}\"", "what is wrong: a key of another name"},
    {"{}: {}", "the standard module cannot be loaded: its path, the loader's words"},
    {"{}: no C_GetFunctionList: not a PKCS#11 module",
     "the standard module lacks the entry point: its path"},
    {"{}: C_GetFunctionList returned {} and no list",
     "the standard module gave no function list: its path, the result"},
    {"C_Initialize returned {}; looking again every {} ms",
     "once per run of failing starts of the module: the result, poll-ms"},
    {"C_GetSlotList returned {}; looking again every {} ms",
     "once per run of failing looks at the slots: the result, poll-ms"},
    {"C_WaitForSlotEvent returned {}; starting the module again until it waits",
     "once per run of failing waits of the module: the result"},
    {"C_WaitForSlotEvent returned CKR_OK {} times in a row at once, with nothing changed; "
     "looking every {} ms instead",
     "once: the module's wait does not wait: how many in a row, poll-ms"},
    {"no thread for C_WaitForSlotEvent; looking every {} ms instead",
     "once: the system gave the bridge no thread for the module's wait: poll-ms"},
};

static_assert(sizeof kMessages / sizeof kMessages[0] ==
                  static_cast<size_t>(BridgeMessage::kCount),
              "one entry for every message");

}  // namespace

const MessageForm& bridge_message_form(BridgeMessage message) {
    return kMessages[static_cast<size_t>(message)];
}

std::string bridge_message(BridgeMessage message, std::initializer_list<std::string> fields) {
    return filled(bridge_message_form(message), fields);
}
