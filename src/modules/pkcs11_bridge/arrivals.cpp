#include "arrivals.h"

bool serial_is_empty(const std::string& serial) {
    return serial.find_first_not_of(std::string(" \0", 2)) == std::string::npos;
}

std::vector<CK_SLOT_ID> arrivals(const Look& before, const Look& now) {
    std::vector<CK_SLOT_ID> arrived;
    for (const auto& token : now) {
        if (serial_is_empty(token.second)) {
            continue;
        }
        auto earlier = before.find(token.first);
        if (earlier == before.end() || earlier->second != token.second) {
            arrived.push_back(token.first);
        }
    }
    return arrived;
}

bool read_says_gone(CK_RV rv) {
    return rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_SLOT_ID_INVALID;
}
