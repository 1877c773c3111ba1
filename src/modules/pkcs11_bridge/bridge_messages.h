// Every line the bridge writes to standard error (after "QMSN bridge: "), and the words of
// what is wrong in its configuration, in one table: the bridge says them from here, and its
// guide is held against them.
#ifndef PKCS11_BRIDGE_MESSAGES_H
#define PKCS11_BRIDGE_MESSAGES_H

#include <initializer_list>
#include <string>

#include "message_form.h"

enum class BridgeMessage {
    kConfigUnreadable,
    kConfigReadFails,
    kConfigWrong,
    kModuleNotSet,
    kNotKeyValue,
    kSetTwice,
    kNoValue,
    kPollMs,
    kBackstopMs,
    kRescan,
    kTokensAtStart,
    kUnknownKey,
    kNulByte,
    kUtf16,
    kModuleUnloadable,
    kNoGetFunctionList,
    kNoFunctionList,
    kInitializeFails,
    kSlotListFails,
    kWaitFails,
    kWaitDoesNotWait,
    kNoWaitThread,
    kWaitBack,
    kWaitMissedToken,
    kFlagBlocks,
    kNoOsLocking,
    kFinalizeLate,
    kFinalizeLateOneThread,
    kTraceUnopenable,
    kWaiterFault,
    kFinaliserFault,
    kWaitStateFault,
    kCount
};

const MessageForm& bridge_message_form(BridgeMessage message);
std::string bridge_message(BridgeMessage message, std::initializer_list<std::string> fields = {});

// A state machine of the bridge asked for a move it does not draw: said as `fault`, with the
// two states, and the process ends; a judgement gone astray is not carried on with.
[[noreturn]] void refuse_move(BridgeMessage fault, const char* from, const char* to);

#endif
