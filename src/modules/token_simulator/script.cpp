/*
 * Turns the text of a script into a list of steps, in line order, and a set of settings, stopping
 * at the first line it cannot read. Each line is tried as a setting, then as a step: a setting is
 * written straight into the script, while a step is built apart and appended once its whole line
 * has been read. The readers share one cursor, so they must be called in the order of the words on
 * the line. The reader that fails records the line, the word and the reason, and its false passes
 * up unchanged.
 */
#include "script.h"

#include <cstring>
#include <initializer_list>

namespace {

// One script line as it is read, word by word. Every reading function returns false once it
// has filled `error`, and the line goes no further.
struct LineReader {
    // Held by reference: the string must outlive the reader.
    const std::string& text;
    unsigned line;
    // Index of the first character not read yet; the readers only move it forward.
    size_t at;
    ScriptError* error;
};

// Quotes the word that failed, so that the person writing the script sees which one.
bool fail(LineReader* reader, const std::string& word, const std::string& what) {
    // The return value is false whatever is passed, so a caller can report and leave in one
    // statement: return fail(...).
    reader->error->line = reader->line;
    reader->error->word = word;
    reader->error->what = what;
    return false;
}

// The next word; false at the end of the line or at a "#", which starts a comment.
bool next_word(LineReader* reader, std::string* word) {
    size_t start = reader->text.find_first_not_of(" \t", reader->at);
    // A "#" counts only where a word would begin: "a#b" is one word, "a #b" is "a" and a comment.
    if (start == std::string::npos || reader->text[start] == '#') {
        // With the cursor at the end, a further call finds no word inside the comment either.
        reader->at = reader->text.size();
        return false;
    }
    size_t end = reader->text.find_first_of(" \t", start);
    if (end == std::string::npos) {
        end = reader->text.size();
    }
    *word = reader->text.substr(start, end - start);
    reader->at = end;
    return true;
}

// Everything after the blanks that follow the last word, as it is.
std::string rest_of_line(LineReader* reader) {
    // A "#" starts no comment here, and trailing blanks are kept, so a path or label may hold
    // both. The cursor ends past everything, and end_of_line() then succeeds.
    size_t start = reader->text.find_first_not_of(" \t", reader->at);
    reader->at = reader->text.size();
    return start == std::string::npos ? std::string() : reader->text.substr(start);
}

bool end_of_line(LineReader* reader) {
    std::string word;
    if (next_word(reader, &word)) {
        return fail(reader, word, "unexpected after the step (a comment starts with #)");
    }
    return true;
}

// Gives -1 for a character that is no hex digit; callers test for it before combining digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal, or "0x" and hex digits; leading zeros are decimal still, never octal.
bool parse_number(LineReader* reader, const std::string& word, const char* what,
                  CK_ULONG* number) {
    // "0x" alone is too short to be hex: it is read as decimal and refused at its "x".
    bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    unsigned base = hex ? 16 : 10;
    unsigned long long value = 0;
    // The limit is that of CK_ULONG, whose width depends on the platform; the sum is kept in the
    // wider or equal unsigned long long.
    const unsigned long long most = static_cast<CK_ULONG>(~static_cast<CK_ULONG>(0));
    for (size_t i = hex ? 2 : 0; i < word.size(); ++i) {
        int digit = hex ? hex_digit(word[i]) : (word[i] >= '0' && word[i] <= '9' ? word[i] - '0' : -1);
        if (digit < 0) {
            return fail(reader, word, what);
        }
        // Tested before multiplying, so that the sum itself can't wrap. Were the limit 255, "256"
        // would reach value 25 and digit 6: (255 - 6) / 10 is 24, less than 25, so it is refused;
        // with digit 5 the quotient is 25 and it passes.
        if (value > (most - static_cast<unsigned>(digit)) / base) {
            return fail(reader, word, "out of range");
        }
        value = value * base + static_cast<unsigned>(digit);
    }
    // An empty word never enters the loop and would otherwise pass as 0.
    if (word.empty()) {
        return fail(reader, word, what);
    }
    *number = static_cast<CK_ULONG>(value);
    return true;
}

bool next_number(LineReader* reader, const std::string& verb, const char* missing,
                 CK_ULONG* number) {
    std::string word;
    if (!next_word(reader, &word)) {
        // With no word to quote, the error quotes the verb the number belongs to.
        return fail(reader, verb, missing);
    }
    return parse_number(reader, word, "not a number (decimal, or 0x and hex digits)", number);
}

// "hex:" and 32 hex digits gives the 16 bytes as they are; "text:" and up to 16 characters,
// the rest of the line with its blanks and any "#", gives those characters padded with
// blanks, as tokens pad their fields.
bool next_serial(LineReader* reader, const std::string& verb, unsigned char (&serial)[16]) {
    // Blanks first, so that a short text needs no padding after: "text:AB" gives A, B and 14
    // blanks, and "text:" alone gives 16 blanks.
    std::memset(serial, ' ', sizeof serial);
    // Looks at the raw line before next_word(), which would end the text at its first blank.
    size_t start = reader->text.find_first_not_of(" \t", reader->at);
    if (start != std::string::npos && reader->text.compare(start, 5, "text:") == 0) {
        reader->at = start + 5;
        std::string text = reader->text.substr(reader->at);
        reader->at = reader->text.size();
        // Counts bytes: a character that takes several bytes in the script's encoding uses up as
        // many of the 16.
        if (text.size() > 16) {
            return fail(reader, "text:" + text, "text: takes at most 16 characters");
        }
        std::memcpy(serial, text.data(), text.size());
        return true;
    }
    std::string word;
    if (!next_word(reader, &word)) {
        return fail(reader, verb, "a serial is missing: hex:<32 digits> or text:<up to 16>");
    }
    if (word.compare(0, 4, "hex:") != 0) {
        return fail(reader, word, "a serial is hex:<32 digits> or text:<up to 16 characters>");
    }
    std::string digits = word.substr(4);
    // Settled before the loop, which indexes digits up to 31 unchecked.
    if (digits.size() != 32) {
        return fail(reader, word, "hex: takes exactly 32 hex digits");
    }
    for (size_t i = 0; i < 16; ++i) {
        int high = hex_digit(digits[2 * i]);
        int low = hex_digit(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            return fail(reader, word, "not a hex digit");
        }
        // The first digit of a pair is the high half: "A7" gives 10 * 16 + 7, that is 167.
        serial[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

// One of a few fixed words; `*chosen` is its place in `names`.
bool next_choice(LineReader* reader, const std::string& verb,
                 std::initializer_list<const char*> names, size_t* chosen) {
    // The names as the error will say them: three give "a, b or c", two give "a or b". Built
    // before reading, since both a missing word and a wrong one quote it.
    std::string list;
    size_t at = 0;
    for (const char* name : names) {
        list += at == 0 ? "" : at + 1 == names.size() ? " or " : ", ";
        list += name;
        ++at;
    }
    std::string word;
    if (!next_word(reader, &word)) {
        return fail(reader, verb, list + " is missing");
    }
    // The first loop left this at the number of names; it now counts places again from 0.
    at = 0;
    for (const char* name : names) {
        if (word == name) {
            *chosen = at;
            return true;
        }
        ++at;
    }
    return fail(reader, word, "not " + list);
}

// A step, taken in its turn by the module's waits (or its looks at the slots).
bool parse_step(LineReader* reader, const std::string& verb, Step* step) {
    std::string word;
    if (verb == "token" || verb == "serial-only-token") {
        step->kind = kToken;
        step->serialOnly = verb == "serial-only-token";
        // The && keeps the word order and stops at the first failure, so that a later reader can't
        // overwrite its error.
        return next_number(reader, verb, "a slot number is missing", &step->slot) &&
               next_serial(reader, verb, step->serial);
    }
    if (verb == "event") {
        step->kind = kEvent;
        return next_number(reader, verb, "a slot number is missing", &step->slot) &&
               next_number(reader, verb, "an event code is missing", &step->value);
    }
    if (verb == "unreadable-token") {
        step->kind = kUnreadable;
        return next_number(reader, verb, "a slot number is missing", &step->slot) &&
               next_number(reader, verb, "a result is missing", &step->value);
    }
    if (verb == "wait-fails") {
        step->kind = kWaitFails;
        if (!next_number(reader, verb, "a result is missing", &step->value)) {
            return false;
        }
        // The count is optional: without one, `repeat` keeps the default that Step gives it. A
        // count of 0 is accepted, and the maker module's wait then passes over the step.
        return !next_word(reader, &word) || parse_number(reader, word, "not a count", &step->repeat);
    }
    if (verb == "wait-fails-for-ever") {
        step->kind = kWaitFailsForEver;
        return next_number(reader, verb, "a result is missing", &step->value);
    }
    if (verb == "slow-wait-fails" || verb == "slow-wait-fails-for-ever") {
        bool forEver = verb == "slow-wait-fails-for-ever";
        step->kind = forEver ? kSlowWaitFailsForEver : kSlowWaitFails;
        if (!next_number(reader, verb, "a time in microseconds is missing", &step->microseconds) ||
            !next_number(reader, verb, "a result is missing", &step->value)) {
            return false;
        }
        // For ever takes no count: the word is left unread, and end_of_line() refuses it.
        return forEver || !next_word(reader, &word) ||
               parse_number(reader, word, "not a count", &step->repeat);
    }
    if (verb == "no-event") {
        step->kind = kEmptyWait;
        return !next_word(reader, &word) || parse_number(reader, word, "not a count", &step->repeat);
    }
    if (verb == "no-event-for-ever") {
        step->kind = kEmptyWaitForEver;
        return true;
    }
    if (verb == "burst") {
        step->kind = kBurst;
        if (!next_number(reader, verb, "a slot number is missing", &step->slot) ||
            !next_number(reader, verb, "a count is missing", &step->repeat)) {
            return false;
        }
        if (next_word(reader, &word)) {
            // The maker module fills a serial's 16 characters with this prefix and the token's
            // number, zero-padded. Prefix "AB" leaves 14 digits, so the third token is AB,
            // thirteen zeros and 3. A prefix of 16 would leave no place for the number.
            if (word.size() > 15) {
                return fail(reader, word, "a burst's prefix leaves room for at least one digit");
            }
            step->text = word;
        }
        return true;
    }
    if (verb == "pause-until") {
        step->kind = kPause;
        step->text = rest_of_line(reader);
        return !step->text.empty() ||
               fail(reader, verb, "the path of the file to wait for is missing");
    }
    if (verb == "end-process") {
        step->kind = kEnd;
        // Read here rather than by next_number(), so that the range check below still has the word
        // to quote.
        if (!next_word(reader, &word)) {
            return fail(reader, verb, "an exit status is missing");
        }
        if (!parse_number(reader, word, "not an exit status", &step->value)) {
            return false;
        }
        return step->value <= 255 || fail(reader, word, "an exit status is 0 to 255");
    }
    if (verb == "insert" || verb == "insert-unreported") {
        step->kind = kInsert;
        step->unreported = verb == "insert-unreported";
        return next_number(reader, verb, "a slot number is missing", &step->slot) &&
               next_serial(reader, verb, step->serial);
    }
    if (verb == "remove") {
        step->kind = kRemove;
        return next_number(reader, verb, "a slot number is missing", &step->slot);
    }
    if (verb == "slot-list-fails") {
        step->kind = kSlotListFails;
        return next_number(reader, verb, "a result is missing", &step->value) &&
               next_number(reader, verb, "a count is missing", &step->repeat);
    }
    if (verb == "uninitialize") {
        step->kind = kUninitialize;
        return true;
    }
    if (verb == "together") {
        step->kind = kTogether;
        if (!next_word(reader, &word)) {
            return fail(reader, verb, "a count is missing");
        }
        if (!parse_number(reader, word, "not a count", &step->value)) {
            return false;
        }
        return step->value >= 2 || fail(reader, word, "together is for 2 or more steps");
    }
    if (verb == "hold") {
        step->kind = kHold;
        return next_number(reader, verb, "a time in milliseconds is missing", &step->value);
    }
    if (verb == "hold-for-looks") {
        step->kind = kHoldForLooks;
        return next_number(reader, verb, "a count is missing", &step->value);
    }
    if (verb == "slow-read") {
        step->kind = kSlowRead;
        return next_number(reader, verb, "a slot number is missing", &step->slot) &&
               next_number(reader, verb, "a time in milliseconds is missing", &step->value);
    }
    if (verb == "relabel") {
        step->kind = kRelabel;
        if (!next_number(reader, verb, "a slot number is missing", &step->slot)) {
            return false;
        }
        step->text = rest_of_line(reader);
        if (step->text.empty()) {
            return fail(reader, verb, "a label is missing");
        }
        // 32 bytes is the size of the label field in PKCS#11's token information.
        return step->text.size() <= 32 ||
               fail(reader, step->text, "a label is at most 32 characters");
    }
    if (verb == "slow-dont-block") {
        step->kind = kSlowDontBlock;
        return next_number(reader, verb, "a time in milliseconds is missing", &step->value);
    }
    if (verb == "token-info-fails") {
        step->kind = kTokenInfoFails;
        if (!next_number(reader, verb, "a result is missing", &step->value)) {
            return false;
        }
        if (!next_word(reader, &word)) {
            return fail(reader, verb, "every how many reads is missing");
        }
        if (!parse_number(reader, word, "not a number (decimal, or 0x and hex digits)",
                          &step->period)) {
            return false;
        }
        // A period of 0 would name no read at all, so it is refused here rather than left to the
        // step's user.
        if (step->period == 0) {
            return fail(reader, word, "every how many reads is 1 or more");
        }
        step->repeat = ~static_cast<CK_ULONG>(0);  // for ever, unless a count follows
        return !next_word(reader, &word) || parse_number(reader, word, "not a count", &step->repeat);
    }
    // parse_line() tries the settings first, so a verb that gets here is neither a setting nor a
    // step.
    return fail(reader, verb, "unknown step");
}

// A setting, which holds for the whole run wherever it stands; false with `*known` left
// false when `verb` names none.
bool parse_setting(LineReader* reader, const std::string& verb, ScriptSettings* settings,
                   bool* known) {
    *known = true;
    // Values go straight into the shared settings: of two lines with the same verb, the later
    // wins, except for "null" and "present", which add up.
    if (verb == "initialize") {
        return next_number(reader, verb, "a result is missing", &settings->initializeResult);
    }
    if (verb == "initialize-fails") {
        return next_number(reader, verb, "a result is missing", &settings->initializeFailure) &&
               next_number(reader, verb, "a count is missing", &settings->initializeFailures);
    }
    if (verb == "aux-result") {
        return next_number(reader, verb, "a result is missing", &settings->auxResult);
    }
    if (verb == "null") {
        size_t table = 0;
        if (!next_choice(reader, verb, {"function-list", "aux-table", "wait-entry"}, &table)) {
            return false;
        }
        // In the order of the names above, as the index joins them: "null aux-table" gives 1,
        // hence noAuxTable. A new name needs its entry at the same place.
        bool* none[] = {&settings->noFunctionList, &settings->noAuxTable, &settings->noWaitEntry};
        *none[table] = true;
        return true;
    }
    if (verb == "present") {
        // Filled apart, so that a line whose serial is wrong adds no token.
        PresentToken token{0, {}};
        if (!next_number(reader, verb, "a slot number is missing", &token.slot) ||
            !next_serial(reader, verb, token.serial)) {
            return false;
        }
        settings->present.push_back(token);
        return true;
    }
    if (verb == "slot-events") {
        size_t answer = 0;
        if (!next_choice(reader, verb,
                         {"blocking", "unsupported", "no-event", "failing", "deaf", "at-once"},
                         &answer)) {
            return false;
        }
        // Paired with the words above by place, not by the enum's values: "deaf" is word 4 and
        // picks kDeaf.
        const SlotEvents answers[] = {kBlocking, kUnsupported, kNoEvent, kFailing, kDeaf,
                                      kAtOnce};
        settings->slotEvents = answers[answer];
        return true;
    }
    if (verb == "dont-block") {
        size_t answer = 0;
        if (!next_choice(reader, verb, {"honoured", "ignored", "refused"}, &answer)) {
            return false;
        }
        const DontBlock answers[] = {kDontBlockHonoured, kDontBlockIgnored, kDontBlockRefused};
        settings->dontBlock = answers[answer];
        return true;
    }
    if (verb == "slot-ids") {
        size_t answer = 0;
        if (!next_choice(reader, verb, {"stay", "move"}, &answer)) {
            return false;
        }
        // Place 1 is the second word, "move"; "stay" sets it back to false.
        settings->slotIdsMove = answer == 1;
        return true;
    }
    if (verb == "start-events") {
        size_t answer = 0;
        if (!next_choice(reader, verb, {"none", "tokens"}, &answer)) {
            return false;
        }
        settings->startReportsTokens = answer == 1;
        return true;
    }
    if (verb == "finalize") {
        size_t answer = 0;
        if (!next_choice(reader, verb, {"ends-waits", "leaves-waits", "hangs"}, &answer)) {
            return false;
        }
        const FinalizeDoes answers[] = {kFinalizeEndsWaits, kFinalizeLeavesWaits,
                                        kFinalizeHangs};
        settings->finalize = answers[answer];
        return true;
    }
    if (verb == "os-locking") {
        size_t answer = 0;
        if (!next_choice(reader, verb, {"accepted", "refused"}, &answer)) {
            return false;
        }
        settings->osLockingRefused = answer == 1;
        return true;
    }
    if (verb == "finalize-lingers") {
        return next_number(reader, verb, "a time is missing", &settings->finalizeLingersMs);
    }
    *known = false;
    // The error is left untouched here, as the line may still be a step.
    return false;
}

bool parse_line(LineReader* reader, Script* script) {
    std::string verb;
    if (!next_word(reader, &verb)) {
        // A blank line, or one with just a comment, is accepted and adds nothing.
        return true;
    }
    bool setting = false;
    if (parse_setting(reader, verb, &script->settings, &setting)) {
        return end_of_line(reader);
    }
    // A setting's verb with bad words after it: its error is already filled, and going on to
    // parse_step() would replace it with "unknown step".
    if (setting) {
        return false;
    }
    // A new Step for each line, so that fields its verb does not set keep their defaults and
    // nothing carries over from the line before.
    Step step;
    if (!parse_step(reader, verb, &step) || !end_of_line(reader)) {
        return false;
    }
    script->steps.push_back(step);
    return true;
}

}  // namespace

// On false, `script` still holds what the lines before the failing one gave, so the caller must
// not take it for a whole script. `error` is written only on failure.
bool parse_script(const std::string& text, Script* script, ScriptError* error) {
    unsigned line = 1;
    for (size_t start = 0;; ++line) {
        size_t end = text.find('\n', start);
        // The last line needs no newline. Text that ends in one yields a last empty line, which is
        // accepted, as is an empty text.
        std::string one = text.substr(start, end == std::string::npos ? end : end - start);
        // For lines ending in CR LF: the readers' blanks are space and tab alone, so a CR left on
        // would join the last word and "30" would be no number.
        if (!one.empty() && one.back() == '\r') {
            one.pop_back();
        }
        LineReader reader{one, line, 0, error};
        if (!parse_line(&reader, script)) {
            return false;
        }
        // Checked after parsing, so that the last line is read too.
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}
