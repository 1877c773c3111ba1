/*
 * Turns a BridgeMessage and its fields into finished words. The enum's value is the index into a
 * constant table, and two compile-time checks tie the table to the enum, so the lookup needs no
 * search. bridge_message takes the form that bridge_message_form finds and has its {} places
 * filled with the caller's strings. refuse_move builds on bridge_message, prints the result to
 * standard error and ends the process. The table is fixed at compile time, so the functions share
 * no changing state and need no order of calls.
 */
#include "bridge_messages.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

// In the order of BridgeMessage, each entry named. A result is its standard name and code,
// "CKR_DEVICE_ERROR (0x00000030)", or the code alone.
constexpr MessageEntry<BridgeMessage> kMessages[] = {
    {BridgeMessage::kConfigUnreadable,
     {"{}: {}", "the configuration file cannot be read: its path, the system's words"}},
    {BridgeMessage::kConfigReadFails,
     {"read failed: {} (errno {})",
      "the system's words when the file opened but reading it failed (a folder on Linux): "
      "the system's words, its code"}},
    {BridgeMessage::kConfigWrong,
     {"{}: {}", "the configuration is wrong: its path, what is wrong (one of the words below)"}},
    {BridgeMessage::kModuleNotSet,
     {"module is not set", "what is wrong: no module line"}},
    {BridgeMessage::kNotKeyValue,
     {"line {}: \"{}\" is not key = value", "what is wrong: a line without \"=\""}},
    {BridgeMessage::kSetTwice,
     {"line {}: \"{}\" is set twice", "what is wrong: a key given twice"}},
    {BridgeMessage::kNoValue,
     {"line {}: \"{}\" has no value", "what is wrong: a key without a value"}},
    {BridgeMessage::kPollMs,
     {"line {}: poll-ms is a number of milliseconds, 1 to 60000", "what is wrong: poll-ms"}},
    {BridgeMessage::kBackstopMs,
     {"line {}: backstop-ms is a number of milliseconds, 1 to 600000",
      "what is wrong: backstop-ms"}},
    {BridgeMessage::kRescan,
     {"line {}: rescan is list or reinitialize, not \"{}\"", "what is wrong: rescan"}},
    {BridgeMessage::kTokensAtStart,
     {"line {}: tokens-at-start is record or skip, not \"{}\"", "what is wrong: tokens-at-start"}},
    {BridgeMessage::kUnknownKey,
     {"line {}: unknown key \"{}\"", "what is wrong: a key of another name"}},
    {BridgeMessage::kNulByte,
     {"line {}: holds a NUL byte, which no key or value may", "what is wrong: a NUL byte"}},
    {BridgeMessage::kUtf16,
     {"saved as UTF-16 (Notepad's \"Unicode\"): save it as UTF-8 or ANSI",
      "what is wrong: the file's encoding"}},
    {BridgeMessage::kModuleUnloadable,
     {"{}: {}", "the standard module cannot be loaded: its path, the loader's words"}},
    {BridgeMessage::kNoGetFunctionList,
     {"{}: no C_GetFunctionList: not a PKCS#11 module",
      "the standard module lacks the entry point: its path"}},
    {BridgeMessage::kNoFunctionList,
     {"{}: C_GetFunctionList returned {} and no list",
      "the standard module gave no function list: its path, the result"}},
    {BridgeMessage::kInitializeFails,
     {"C_Initialize returned {}; looking again after pauses growing to {} ms",
      "once per run of failing starts of the module: the result, poll-ms"}},
    {BridgeMessage::kSlotListFails,
     {"C_GetSlotList returned {}; looking again after pauses growing to {} ms",
      "once per run of failing looks at the slots: the result, poll-ms"}},
    {BridgeMessage::kWaitFails,
     {"C_WaitForSlotEvent returned {}; starting the module again until it waits",
      "once per run of failing waits of the module: the result"}},
    {BridgeMessage::kWaitDoesNotWait,
     {"C_WaitForSlotEvent returned CKR_OK {} times in a row at once, with nothing changed; "
      "looking every {} ms instead, and waiting on it again in a minute",
      "the module's wait does not wait, until it waits again: how many in a row, poll-ms"}},
    {BridgeMessage::kNoWaitThread,
     {"no thread for C_WaitForSlotEvent; looking every {} ms instead",
      "the system gave the bridge no thread for the module's wait, until the wait is back: "
      "poll-ms"}},
    {BridgeMessage::kWaitBack,
     {"C_WaitForSlotEvent waits again; looking every {} ms besides",
      "a wait given up has blocked or brought a change again: backstop-ms"}},
    {BridgeMessage::kWaitMissedToken,
     {"C_WaitForSlotEvent did not report a token that a look found; looking every {} ms "
      "besides",
      "once: a token a backstop look found has had no event from the module's wait half a "
      "second later: poll-ms"}},
    {BridgeMessage::kFlagBlocks,
     {"C_WaitForSlotEvent with CKF_DONT_BLOCK took {} ms or more to answer, with an event, {} "
      "asks in a row: it blocks, or was that slow each time; waiting on it without that flag "
      "from now on",
      "once: the module may not honour CKF_DONT_BLOCK: the most a call without blocking may "
      "take, in ms; the asks in a row"}},
    {BridgeMessage::kNoOsLocking,
     {"C_Initialize returned {} to CKF_OS_LOCKING_OK; started without it, the module is called "
      "by one thread at a time: looking every {} ms, not waiting on it",
      "once: the module cannot lock for the bridge's threads: the result, poll-ms"}},
    {BridgeMessage::kFinalizeLate,
     {"C_Finalize has not returned after {} ms; going on with the module as it is, and "
      "starting it again only once it returns",
      "once: a C_Finalize of a restart hangs on a thread of the bridge's own: the bound, in ms"}},
    {BridgeMessage::kFinalizeLateOneThread,
     {"C_Finalize has not returned after {} ms; the module, started without OS locking, is not "
      "called again until it returns",
      "once: the same with a module called by one thread at a time: the bound, in ms"}},
    {BridgeMessage::kTraceUnopenable,
     {"trace {}: {}; going on without a trace",
      "the trace QMSN.conf names cannot be opened: its path, the system's words"}},
    {BridgeMessage::kWaiterFault,
     {"fault: the waiter moved from {} to {}; ending",
      "a fault of the bridge's own, never of the module: the waiter's state, the move "
      "refused; the process ends"}},
    {BridgeMessage::kFinaliserFault,
     {"fault: the finaliser moved from {} to {}; ending",
      "a fault of the bridge's own, never of the module: the finaliser's state, the move "
      "refused; the process ends"}},
    {BridgeMessage::kWaitStateFault,
     {"fault: the bridge's judgement of the module's wait moved from {} to {}; ending",
      "a fault of the bridge's own, never of the module: what it knew of the module's wait, "
      "the move refused; the process ends"}},
};

// The array takes its size from its entries, and kCount stands after the last message, so the two
// agree only while the numbers of messages and entries match. A message added to the enum alone
// stops the build here; without this check its index would lie past the table's end. kCount itself
// has no entry.
static_assert(sizeof kMessages / sizeof kMessages[0] == static_cast<size_t>(BridgeMessage::kCount),
              "one entry for every message");
// The count alone would let two exchanged entries through. With kSetTwice and kNoValue swapped, a
// key given twice would be reported as one without a value, and since both take a line and a key,
// nothing would show it at run time.
static_assert(in_order(kMessages), "the entries in the order of BridgeMessage");

}  // namespace

// The reference is into the static table, so it stays valid as long as the code is loaded and the
// caller frees nothing.
const MessageForm& bridge_message_form(BridgeMessage message) {
    // There is no range check: the argument must be one of the named messages, never kCount or a
    // number cast to the enum.
    return kMessages[static_cast<size_t>(message)].form;
}

std::string bridge_message(BridgeMessage message, std::initializer_list<std::string> fields) {
    return filled(bridge_message_form(message), fields);
}

// Both names must be non-null, as strings are built from them. move_wait, for one, passes the
// names of the states: a wait asked to go from kNone to kGivenUpSaid is reported as moved from
// none to given-up-said.
void refuse_move(BridgeMessage fault, const char* from, const char* to) {
    // The message goes in as an argument of %s, so a percent sign in it is printed as it stands.
    // The temporary string behind c_str() lives until the call is over.
    std::fprintf(stderr, "QMSN bridge: %s\n", bridge_message(fault, {from, to}).c_str());
    // abort need not flush open streams, so the line is pushed out first in case standard error
    // has been given a buffer.
    std::fflush(stderr);
    // Ends the process without running destructors or atexit handlers, and never returns, as
    // [[noreturn]] promises the callers.
    std::abort();
}
