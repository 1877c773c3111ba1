// The bridge's settings, from QMSN.conf beside it (or the file QMSN_CONF names).
#ifndef PKCS11_BRIDGE_CONFIG_H
#define PKCS11_BRIDGE_CONFIG_H

#include <string>

struct BridgeConfig {
    std::string module;          // the standard PKCS#11 module to forward to
    unsigned pollMs;             // how often to look when the module cannot wait
    bool reinitialize;           // finalise and initialise the module before each look
    bool recordTokensAtStart;    // tokens present at start count as arrivals
};

// Reads `text` (the file's contents) into `config`. False, with `error` naming the line and
// what is wrong with it, for anything it cannot read; nothing is guessed.
bool parse_bridge_config(const std::string& text, BridgeConfig* config, std::string* error);

#endif
