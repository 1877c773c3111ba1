// Which tokens arrived between two looks at the slots.
#ifndef PKCS11_BRIDGE_ARRIVALS_H
#define PKCS11_BRIDGE_ARRIVALS_H

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cryptoki.h"

// What tells one token from another, wherever its slot: the fields of its token information
// that its maker writes once.
struct TokenId {
    std::string serial;  // the 16 serial bytes, as the token reports them
    std::string manufacturer;
    std::string model;
    std::string label;
};

bool operator==(const TokenId& a, const TokenId& b);
bool operator!=(const TokenId& a, const TokenId& b);

TokenId token_id(const CK_TOKEN_INFO& info);

// The tokens present at one look, by slot.
using Look = std::map<CK_SLOT_ID, TokenId>;

// A serial of blanks or zero bytes only names no token (such as SoftHSM2's free slot).
bool serial_is_empty(const std::string& serial);

// The slots, in order, of tokens present now that were at no slot at the previous look, and
// of tokens in a slot of `named` (the module said the slot changed: the token was taken out
// and put back, or swapped for one alike). A token is matched in its own slot first, then in
// any slot, so that a module that numbers its slots afresh (p11-kit's proxy after a restart)
// brings no arrival; a token matched in another slot arrives only when both slots are named
// (taken out of one, put in the other). A token taken out is simply gone from `now`, so that it arrives again
// when it is presented again.
std::vector<CK_SLOT_ID> arrivals(const Look& before, const Look& now,
                                 const std::set<CK_SLOT_ID>& named = {});

// The same tokens at both looks, wherever their slots: a module may number its slots afresh
// at each listing.
bool same_tokens(const Look& before, const Look& now);

// What the bridge knows of the slots between its looks. Only take_event and take_look change
// it; the module's wait and the reads of tokens are the bridge's.
struct SlotKnowledge {
    Look known;                       // the tokens at the last look
    std::set<CK_SLOT_ID> named;       // slots the module's wait named since the last look
    std::set<CK_SLOT_ID> namedAgain;  // of those, the slots it named more than once
    std::set<CK_SLOT_ID> accounted;   // slots whose arrival was taken before its event came
    std::set<CK_SLOT_ID> atStart;     // slots whose token a start of the module may report
    // Arrivals a backstop look found before the module's wait named them, and when.
    std::map<CK_SLOT_ID, std::chrono::steady_clock::time_point> unreported;
    bool freshStart = false;          // started since the last look: it may report every token
};

// What the module's word that a slot changed brings.
enum class Word {
    kNew,       // a change the bridge has not taken yet
    kExpected,  // the change a look already took, before its event came
    kStale,     // a token there when the module started, reported as it may be then
};

// The module's word that `slot` changed. A trusted word makes a token found there an arrival
// at the next look even when it reads as before (out and back in).
Word take_event(SlotKnowledge* slots, CK_SLOT_ID slot, bool trusted);

// How a look came.
struct LookFacts {
    bool first = false;          // the first look of the run
    bool recordAtStart = true;   // tokens at the first look are arrivals
    bool byBackstop = false;     // a backstop look, the module's wait not yet found deaf: an
                                 // arrival it finds is watched for its event
    std::chrono::steady_clock::time_point at{};
};

// Takes what a good look found: the arrivals, in slot order; the module's words are used up.
std::vector<CK_SLOT_ID> take_look(SlotKnowledge* slots, const Look& now, const LookFacts& facts);

// Whether a failed read of a token in a listed slot says that the token has gone. Any other
// failure (a read that fails now and then) leaves the token as it was.
bool read_says_gone(CK_RV rv);

#endif
