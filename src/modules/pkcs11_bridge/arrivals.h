// Which tokens arrived between two looks at the slots.
#ifndef PKCS11_BRIDGE_ARRIVALS_H
#define PKCS11_BRIDGE_ARRIVALS_H

#include <map>
#include <string>
#include <vector>

#include "cryptoki.h"

// The tokens present at one look: slot, and the token's 16 serial bytes.
using Look = std::map<CK_SLOT_ID, std::string>;

// A serial of blanks or zero bytes only names no token (such as SoftHSM2's free slot).
bool serial_is_empty(const std::string& serial);

// The slots, in order, of tokens present now that were not at the previous look, or that
// now have another serial. A token taken out is simply gone from `now`, so that it arrives
// again when it is presented again.
std::vector<CK_SLOT_ID> arrivals(const Look& before, const Look& now);

// Whether a failed read of a token in a listed slot says that the token has gone. Any other
// failure (a read that fails now and then) leaves the token as it was.
bool read_says_gone(CK_RV rv);

#endif
