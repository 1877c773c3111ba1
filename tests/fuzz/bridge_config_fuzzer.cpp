// The bridge's configuration, an operator's file, over arbitrary bytes: it never reads past
// its text, and whatever it takes is within the bounds it promises; whatever it refuses is
// said.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    BridgeConfig config;
    std::string error;
    if (parse_bridge_config(text, &config, &error)) {
        if (config.module.empty() || config.pollMs < 1 || config.pollMs > 60000 ||
            config.backstopMs < 1 || config.backstopMs > 600000) {
            std::abort();
        }
        // A value is taken whole, so the module's path is in the text as it was written.
        if (text.find(config.module) == std::string::npos ||
            text.find(config.trace) == std::string::npos) {
            std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
