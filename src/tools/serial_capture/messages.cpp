/*
 * Holds the wording of the program's messages in one table and turns a Message value into finished
 * text. A caller names a message and passes its fields; message() fetches the entry's form through
 * message_form() and has filled() put the fields where the form's text has {}. Each entry pairs
 * its enumerator with the text, then a note on when it is said and what its fields are, and for
 * some the one platform it belongs to. Lookup goes by position, not by search, so the table must
 * follow the enumeration exactly, which two compile-time checks enforce. The table is constant, so
 * no call changes anything another call sees.
 */
#include "messages.h"

namespace {

// In the order of Message, each entry named.
constexpr MessageEntry<Message> kMessages[] = {
    {Message::kUnknownOption,
     {"serial_capture: {} is not an option (a log of that name is {})",
      "a single argument that starts with \"-\", or on Windows a lone /word, and is no option: "
      "the argument, and how to name a log so"}},
    {Message::kNoSuchFileName,
     {"serial_capture: {} is not an option, nor a name Windows keeps for a file",
      "on Windows, an argument refused as kUnknownOption whose log Windows would not open by "
      "that name (a ? or a colon in it, a blank or dot at its end, a device's name): the "
      "argument", "Windows"}},
    {Message::kUsage,
     {"serial_capture: usage: serial_capture [LOGFILE]; --help tells more",
      "after an argument that is not an option"}},
    {Message::kIgnoredArguments,
     {"serial_capture: {} arguments given; only a single argument names the log",
      "more than one argument: how many"}},
    {Message::kLogPath,
     {"serial_capture: log {}", "at start: the log's full path"}},
    {Message::kReportWords,
     {"serial_capture: {}: {}",
      "after a report: what it was about (a path, a call) and the words for its code"}},
    {Message::kStreamWords,
     {"a ':' other than the one after a drive letter makes the records a hidden stream of "
      "another file; choose a name without one",
      "the words of log path refused (Windows): a colon in the log's name", "Windows"}},
    {Message::kFolderWords,
     {"a folder, which can never be the log; name a file in it, such as {}",
      "the words of log path refused: the log's path ends with a separator or names a folder: "
      "a file's path in that folder"}},
    {Message::kDotsWords,
     {"a path that starts \\\\?\\ takes \"..\" and \".\" as names, which no file has; write "
      "the path without them",
      "the words of log path refused (Windows): a \\\\?\\ path with a . or .. in it", "Windows"}},
    {Message::kNotARegularFile,
     {"not a regular file (a FIFO, a terminal or a device), which would keep no record; the "
      "records are held: start the program with a file's name",
      "the words of fopen failed (Linux): the log is a FIFO, a terminal or a device", "Linux"}},
    {Message::kNotOnADisk,
     {"not a file on a disk but a device or a pipe, which would keep no record (Windows keeps "
      "CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 for devices in every folder, with any "
      "extension); the records are held: start the program with another log name",
      "the words of fopen failed (Windows): the log is a device or a pipe", "Windows"}},
    {Message::kLoaderWords,
     {"serial_capture: {}", "after a report that the module cannot be bound: the loader's words"}},
    {Message::kModuleNotInFolder,
     {"({} is looked for in {}, the program's folder, and is not there: copy the token maker's "
      "module into that folder)",
      "the end of the loader's words for a module not found: its file name, the folder"}},
    {Message::kModuleNeedsAFile,
     {"({} is in {}, the program's folder, but a file it needs is missing: reinstall the token "
      "maker's software)",
      "the end of the loader's words for a module found beside the program that still cannot be "
      "loaded for a file it needs: its file name, the folder"}},
    {Message::kBitnessNote,
     {"(this program is {} and loads only a {} QMSN.dll)",
      "the end of the loader's words for a module of the other bitness (Windows): the "
      "program's bitness, twice (\"32-bit\")", "Windows"}},
    {Message::kNoFunctionList,
     {"serial_capture: C_GetFunctionList: the module gave no function list",
      "after cryptokiFunc is NULL: C_GetFunctionList gave no table"}},
    {Message::kAuxResult,
     {"serial_capture: V_GetAuxFunctionList: the module returned {}",
      "after cryptokiFunc is NULL: V_GetAuxFunctionList returned a result other than 0 (its "
      "name, or its code)"}},
    {Message::kNoAuxFunctionList,
     {"serial_capture: V_GetAuxFunctionList: the module gave no auxiliary function list",
      "after cryptokiFunc is NULL: V_GetAuxFunctionList gave no table"}},
    {Message::kNoWaitEntry,
     {"serial_capture: V_GetAuxFunctionList: the auxiliary function list has no WaitSlotEvent",
      "after cryptokiFunc is NULL: the auxiliary table has no wait entry"}},
    {Message::kWaiting,
     {"serial_capture: waiting for tokens (Ctrl+C ends)", "once the module is bound and started"}},
    {Message::kPressEnter,
     {"serial_capture: press Enter to close this window",
      "the program ends in a console window of its own (started from Explorer or a shortcut): "
      "it waits for Enter first, so that what it said can be read", "Windows"}},
    {Message::kQuickEmptyWaits,
     {"returned CKR_OK with no event, at once, {} times in a row",
      "the words of WaitSlotEvent failed for waits that do not wait: how many in a row"}},
    {Message::kUnreadableToken,
     {"serial_capture: the token in slot {} could not be read: C_GetTokenInfo returned {}",
      "a token arrived but cannot be read: the slot, the result's code and name"}},
    {Message::kCapturedAgain,
     {"serial_capture: {} already captured in this run ({} time)",
      "a token presented again: its serial as the console shows it, and the how-manieth time"}},
    {Message::kOneRecordHeld,
     {"1 record held: ending the program now leaves it out of the log",
      "the end of a report's words while one record is held"}},
    {Message::kRecordsHeld,
     {"{} records held: ending the program now leaves them out of the log",
      "the end of a report's words while records are held: how many"}},
    {Message::kOneHeldRecordWritten,
     {"serial_capture: 1 held record written to {}",
      "the log took the one record held: the log's path"}},
    {Message::kHeldRecordsWritten,
     {"serial_capture: {} held records written to {}",
      "the log took held records: how many, the log's path"}},
    {Message::kLogReplaced,
     {"serial_capture: {} was deleted, moved or replaced; opening it again",
      "the file at the log's path is no longer the one open: the log's path"}},
    {Message::kReplacedUnsure,
     {"serial_capture: {} was replaced by a file that holds none of the {} records last written "
      "to the one before it, which held nothing else and has no name left: an editor's copy "
      "taken while the log was empty, or a rotation whose rotated file is gone, look the same; "
      "not written again, and listed again at the end: {}",
      "the file that replaced the log at its path holds none of the records recently written to "
      "the one before, which held nothing but them: the log's path, how many, the records"}},
    {Message::kNoLineEnd,
     {"serial_capture: {} does not end with a line end; the next record starts on a new line",
      "the log's last line is unfinished: the log's path"}},
    {Message::kUnmountedWords,
     {"the log's disk or share is no longer mounted at its folder; the records are held until "
      "it is mounted again",
      "the words of fopen failed when the disk or share of the log's folder has gone from it"}},
    {Message::kLogElsewhere,
     {"serial_capture: {} is now on another disk or share than at start",
      "once: the log's folder is on another disk or share than at start: the log's path"}},
    {Message::kLogChangedInPlace,
     {"serial_capture: {} was changed in place (edited and saved) where its last records are; "
      "they stand whole in it, moved with the lines beside them, and nothing is written again",
      "every record read back that is not where it was written stands whole elsewhere, moved "
      "by as much as the line or record beside it, as an edit saved in place moves a block: "
      "the log's path"}},
    {Message::kRecordsGone,
     {"serial_capture: {} no longer holds {} of the records written to it (it was cut, "
      "emptied, rotated by copying or changed in place); they are written again at its end, "
      "and a copy that a rotation made may hold them too: {}",
      "records read back are not in the log as written, nor found moved: the log's path, how "
      "many, the records"}},
    {Message::kRecordsGoneOnServer,
     {"serial_capture: {} no longer holds {} of the records written to it (it was cut, "
      "emptied, rotated by copying or changed in place, or the file server lost a write); they "
      "are written again at its end, and a copy that a rotation made may hold them too: {}",
      "the same, of a log on a file server: the log's path, how many, the records"}},
    {Message::kEndLost,
     {"serial_capture: {} ends inside a record written to it: the file server lost the end of "
      "a write; the records from there on ({}) are written again, whole, on a line of their "
      "own: {}",
      "a log on a file server ends inside a record read back, and what is there is its "
      "beginning: the log's path, how many records are written again, the records"}},
    {Message::kEndCut,
     {"serial_capture: {} ends inside a record written to it (cut by an edit or another "
      "program); the records from there on ({}) are written again, whole, on a line of their "
      "own: {}",
      "the same, of a log on this computer's own disk: the log's path, how many, the records"}},
    {Message::kWrittenOver,
     {"serial_capture: {}: a record was written over by another writer of this log, and is "
      "written again at its end; the file server does not keep the benches' appends apart: "
      "give each bench a log of its own, or use a share whose locks reach the server; written "
      "again: {}",
      "the first record of the run read back with another's bytes there, in a log on a file "
      "server: the log's path, the record"}},
    {Message::kWrittenOverAgain,
     {"serial_capture: {}: another record was written over by another writer, and is written "
      "again at its end ({} so far): {}",
      "each further record read back with another's bytes there: the log's path, how many in "
      "this run, the record"}},
    {Message::kWrittenOverHere,
     {"serial_capture: {}: a record was written over (by another program, or an edit saved "
      "in place), and is written again at its end: {}",
      "a record read back with another's bytes there, in a log on this computer's own disk: "
      "the log's path, the record"}},
    {Message::kRecordsUnsure,
     {"serial_capture: {} was changed where its last records are, and {} may not be in it: "
      "each stands whole elsewhere, alone, which an edit that moved it and another record of "
      "the same serial both leave; not written again, and listed again at the end: {}",
      "records read back that are not where they were written, found whole elsewhere without "
      "the lines beside them: the log's path, how many, the records"}},
    {Message::kRecordsUnsureCutBefore,
     {"serial_capture: {} was emptied or cut back before {} of the records written to it, each "
      "read back whole ten seconds or more after it was written: a copy that a rotation made "
      "holds them, a copy an editor saved over the log does not, and no reader of the log can "
      "tell which; not written again, and listed again at the end: {}",
      "records read back whole ten seconds or more after they were written are gone, and "
      "nothing that stood before them is left in the log: the log's path, how many, the "
      "records"}},
    {Message::kEarlierNotLookedAt,
     {"serial_capture: {}: records written to it before those named were no longer read back "
      "(only its last 36 KiB are) and may be gone too: {} of this run's; check that it holds "
      "them",
      "the oldest record read back is gone, and this run wrote records before it that the "
      "read-back had let go: the log's path, how many"}},
    {Message::kMayBeTwice,
     {"serial_capture: {}: {} of the records written again also stand elsewhere in it, whole or "
      "as lines of another ending, which another record of the same serial and an edit that "
      "moved or changed the very record both leave; it may now hold them twice: {}",
      "records written again while a copy of each stands elsewhere in the log (or its text as "
      "a line ended by a line feed alone): the log's path, how many, the records"}},
    {Message::kFragmentLeft,
     {"serial_capture: {}: a line there holds part of {} and is no record of its own: {}",
      "a record written over in part: the log's path, the record, the line left"}},
    {Message::kLogNotAnswering,
     {"serial_capture: the log has not answered for {}; ending without waiting for it (the first "
      "record below was being written)",
      "the ending is cut short while a call to the log does not return: how long it has been out "
      "(\"3 seconds\"); the records not in the log follow"}},
    {Message::kLookNotAnswering,
     {"serial_capture: the log has not answered a read-back for {}; ending without waiting for "
      "it (none of the records below was being written)",
      "the ending is cut short while a read-back of the log's recent records does not return: how "
      "long it has been out (\"3 seconds\"); the records not in the log follow"}},
    {Message::kAskedAgain,
     {"serial_capture: asked again to end; ending before every held record is written",
      "the ending is cut short by a second Ctrl+C or signal; the records not in the log follow"}},
    {Message::kOutOfTime,
     {"serial_capture: {} seconds have passed; ending before every held record is written",
      "the ending's time is up: how long it had; the records not in the log follow"}},
    {Message::kUnconfirmed,
     {"serial_capture: {}: the records below were written in the last 10 seconds, and a file "
      "server's client could still write over them; the ending could not watch them that "
      "long: check that the log holds them:",
      "the program is ended within 10 s of records written to a share: the log's path; the "
      "records follow"}},
    {Message::kOneRecordNotInLog,
     {"serial_capture: 1 record is not in {}; here as the log would have it:",
      "the program is ended with one record held: the log's path; the record follows"}},
    {Message::kRecordsNotInLog,
     {"serial_capture: {} records are not in {}; here as the log would have them:",
      "the program is ended with records held: how many, the log's path; the records follow"}},
    {Message::kHeldRecord,
     {"{}", "after the line that says records are not in the log, may not be in it, or could not "
            "be watched: each record, as the log would have it, its control bytes as \\xHH"}},
    {Message::kOneRecordUnsure,
     {"serial_capture: 1 record may not be in {} (it was changed where the record stood); "
      "here as the log would have it:",
      "the program ends, one record read back having been found only elsewhere, alone: the "
      "log's path; the record follows"}},
    {Message::kRecordsUnsureAtEnd,
     {"serial_capture: {} records may not be in {} (it was changed where the records stood); "
      "here as the log would have them:",
      "the program ends, records read back having been found only elsewhere, alone: how many, "
      "the log's path; the records follow"}},
};

// The array takes its length from its initializers, so this compares the entries really written
// with kCount, the enumerator that closes the list. An enumerator added before kCount without an
// entry leaves the table one short and stops the build here; otherwise the lookup of the last
// message would read past the end of the array. An entry can't be left over either, as the two
// numbers must be equal. A new message therefore needs both its enumerator and its entry, in the
// same change.
static_assert(sizeof kMessages / sizeof kMessages[0] == static_cast<size_t>(Message::kCount),
              "one entry for every message");
// The count alone can't see two entries that have changed places: with kUsage and
// kIgnoredArguments swapped the number is still right, yet asking for the usage line would give
// the one about too many arguments, with a {} that its caller has no field for. This is why each
// entry carries its enumerator although the lookup never reads it. The check runs while compiling,
// which is why kMessages has to be constexpr, and a new entry has to go exactly where its
// enumerator stands in Message, not simply at the end of the table.
static_assert(in_order(kMessages), "the entries in the order of Message");

}  // namespace

// Gives the table's own form for a message, its text still with the {} in it. The reference points
// into a constant array that lasts as long as the program, so a caller may keep it and has nothing
// to free. The argument has to be one of the real messages: kCount is only their number, and as an
// index it lies one past the last entry.
const MessageForm& message_form(Message message) {
    // The enumerator's value is the index, with no search and no test of the range; the two
    // assertions above are what make this right. kUnknownOption, the first, is entry 0,
    // kNoSuchFileName entry 1 and kUsage entry 2. The cast is needed because a scoped enumeration
    // does not turn into a number by itself.
    return kMessages[static_cast<size_t>(message)].form;
}

// Returns the text and prints nothing, so it also serves for words that become part of something
// else. When a log path is refused, place() keeps the result in the refusal's words, and main()
// reports those in place of the system's words for the code. Fields go in the order of the {} in
// the text, one for each, even where a value repeats: kBitnessNote takes the same bitness twice.
// The order differs between messages: kRecordsGone takes the log's path and then how many,
// kRecordsNotInLog how many and then the path. Rewording a text so that its {} change places means
// changing its callers too.
std::string message(Message message, std::initializer_list<std::string> fields) {
    // Inside this function the parameter hides the function of the same name, so `message` here is
    // the enumerator being looked up. The fields are only needed until the call returns, as the
    // result is a string of its own; callers can pass temporaries in braces. For example, a log
    // path of "/" is refused as a folder: file_in_folder() keeps the root's separator and gives
    // "/SN.csv", and kFolderWords with that one field ends "name a file in it, such as /SN.csv". A
    // text without {}, such as kStreamWords, is asked for with no fields at all.
    return filled(message_form(message), fields);
}
