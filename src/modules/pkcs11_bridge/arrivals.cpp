#include "arrivals.h"

#include <algorithm>

namespace {

template <size_t N>
std::string field(const CK_UTF8CHAR (&bytes)[N]) {
    return std::string(reinterpret_cast<const char*>(bytes), N);
}

}  // namespace

bool operator==(const TokenId& a, const TokenId& b) {
    return a.serial == b.serial && a.manufacturer == b.manufacturer && a.model == b.model &&
           a.label == b.label;
}

bool operator!=(const TokenId& a, const TokenId& b) { return !(a == b); }

TokenId token_id(const CK_TOKEN_INFO& info) {
    TokenId id{field(info.serialNumber), field(info.manufacturerID), field(info.model), ""};
    if (serial_is_empty(id.serial)) {
        id.label = field(info.label);
    }
    return id;
}

bool serial_is_empty(const std::string& serial) {
    return serial.find_first_not_of(std::string(" \0", 2)) == std::string::npos;
}

std::vector<CK_SLOT_ID> arrivals(const Look& before, const Look& now,
                                 const std::set<CK_SLOT_ID>& named) {
    // The earlier tokens not yet matched to one now.
    Look unmatched = before;
    std::vector<CK_SLOT_ID> arrived;
    std::vector<CK_SLOT_ID> elsewhere;
    for (const auto& token : now) {
        if (serial_is_empty(token.second.serial)) {
            continue;
        }
        auto same = unmatched.find(token.first);
        bool stayed = same != unmatched.end() && same->second == token.second;
        if (stayed) {
            unmatched.erase(same);
        }
        if (!stayed) {
            elsewhere.push_back(token.first);
        } else if (named.count(token.first) != 0) {
            arrived.push_back(token.first);
        }
    }
    for (CK_SLOT_ID slot : elsewhere) {
        const TokenId& id = now.at(slot);
        auto moved = std::find_if(unmatched.begin(), unmatched.end(),
                                  [&](const Look::value_type& earlier) {
                                      return earlier.second == id;
                                  });
        if (moved == unmatched.end()) {
            arrived.push_back(slot);
            continue;
        }
        // Its slot of the last look named: out and in again, here by hand or where the
        // module numbered its slots afresh, whose words name the last listing's numbers.
        // Its old slot not named: only renumbered.
        if (named.count(moved->first) != 0) {
            arrived.push_back(slot);
        }
        unmatched.erase(moved);
    }
    std::sort(arrived.begin(), arrived.end());
    return arrived;
}

bool same_tokens(const Look& before, const Look& now) {
    auto tokens = [](const Look& look) {
        std::vector<std::string> all;
        for (const auto& token : look) {
            const TokenId& id = token.second;
            // Each field has its fixed width: joined, they part again only one way.
            all.push_back(id.serial + id.manufacturer + id.model + id.label);
        }
        std::sort(all.begin(), all.end());
        return all;
    };
    return tokens(before) == tokens(now);
}

bool read_says_gone(CK_RV rv) {
    return rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_SLOT_ID_INVALID;
}

bool look_read_stands(const TokenId& found, CK_RV rv, const TokenId& now) {
    return rv == CKR_OK ? now != found : read_says_gone(rv);
}
