// Every line the program writes to standard error, and the words it adds to a report's line,
// in one table: the program says them from here, and its guide is held against them.
#ifndef SERIAL_CAPTURE_MESSAGES_H
#define SERIAL_CAPTURE_MESSAGES_H

#include <cstddef>
#include <initializer_list>
#include <string>

#include "message_form.h"

enum class Message {
    kUnknownOption,
    kNoSuchFileName,
    kUsage,
    kIgnoredArguments,
    kLogPath,
    kReportWords,
    kStreamWords,
    kFolderWords,
    kDotsWords,
    kNotARegularFile,
    kNotOnADisk,
    kLoaderWords,
    kModuleNotInFolder,
    kModuleNeedsAFile,
    kBitnessNote,
    kNoFunctionList,
    kAuxResult,
    kNoAuxFunctionList,
    kNoWaitEntry,
    kWaiting,
    kPressEnter,
    kQuickEmptyWaits,
    kUnreadableToken,
    kCapturedAgain,
    kOneRecordHeld,
    kRecordsHeld,
    kOneHeldRecordWritten,
    kHeldRecordsWritten,
    kLogReplaced,
    kReplacedUnsure,
    kNoLineEnd,
    kUnmountedWords,
    kLogElsewhere,
    kLogChangedInPlace,
    kRecordsGone,
    kRecordsGoneOnServer,
    kEndLost,
    kEndCut,
    kWrittenOver,
    kWrittenOverAgain,
    kWrittenOverHere,
    kRecordsUnsure,
    kRecordsUnsureCutBefore,
    kEarlierNotLookedAt,
    kMayBeTwice,
    kFragmentLeft,
    kLogNotAnswering,
    kLookNotAnswering,
    kAskedAgain,
    kOutOfTime,
    kUnconfirmed,
    kOneRecordNotInLog,
    kRecordsNotInLog,
    kHeldRecord,
    kOneRecordUnsure,
    kRecordsUnsureAtEnd,
    kCount
};

const MessageForm& message_form(Message message);
std::string message(Message message, std::initializer_list<std::string> fields = {});

#endif
