// Which tokens arrived between two looks at the slots.
#ifndef PKCS11_BRIDGE_ARRIVALS_H
#define PKCS11_BRIDGE_ARRIVALS_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cryptoki.h"

// What tells one token from another, wherever its slot: the fields of its token information
// that its maker writes once. Personalisation (C_InitToken) writes the label and keeps the
// serial: the label tells apart only tokens with no serial at all.
struct TokenId {
    std::string serial;  // the 16 serial bytes, as the token reports them
    std::string manufacturer;
    std::string model;
    std::string label;   // only when the serial is empty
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
// brings no arrival; a token matched in another slot arrives when its slot of the previous
// look is named (taken out of it and put in another, or out and back in where the module's
// words name the previous listing's numbers). A token taken out is simply gone from `now`, so
// that it arrives again when it is presented again.
std::vector<CK_SLOT_ID> arrivals(const Look& before, const Look& now,
                                 const std::set<CK_SLOT_ID>& named = {});

// The same tokens at both looks, wherever their slots: a module may number its slots afresh
// at each listing.
bool same_tokens(const Look& before, const Look& now);

// Whether a failed read of a token in a listed slot says that the token has gone. Any other
// failure (a read that fails now and then) leaves the token as it was.
bool read_says_gone(CK_RV rv);

// Whether the program, handed a token a look found, is to be given the read that look made:
// the slot, read again as the token is handed out (`rv`, `now`), holds another token or none
// (swapped or taken out while the program recorded the one before it). The token found was
// presented all the same; the one there now is an arrival of the next look's.
bool look_read_stands(const TokenId& found, CK_RV rv, const TokenId& now);

#endif
