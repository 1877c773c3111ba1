// The bridge's settings, from QMSN.conf beside it (or the file QMSN_CONF names).
#ifndef PKCS11_BRIDGE_CONFIG_H
#define PKCS11_BRIDGE_CONFIG_H

#include <string>

// The configuration file's name, beside the bridge.
inline constexpr char kBridgeConfigFile[] = "QMSN.conf";

struct BridgeConfig {
    std::string module;          // the standard PKCS#11 module to forward to
    unsigned pollMs;             // how often to look when the module cannot wait
    unsigned backstopMs;         // how often to look while the module's own wait blocks
    bool reinitialize;           // finalise and initialise the module before each look
    bool recordTokensAtStart;    // tokens present at start count as arrivals
    std::string trace;           // the trace's file, as written; empty: no trace
};

// Whether the file's bytes start with a UTF-16 byte order mark, either way round (Notepad's
// "Unicode" writes the little-endian one).
bool starts_as_utf16(const std::string& bytes);

// Reads `text` (the file's contents) into `config`. False, with `error` naming the line and
// what is wrong with it, for anything it cannot read; nothing is guessed.
bool parse_bridge_config(const std::string& text, BridgeConfig* config, std::string* error);

// The module's path as it is loaded: a relative one is taken from the configuration file's
// folder, never from the current directory or the system's search path. `absolute` says
// whether `module` is absolute on this platform, `separators` what ends a folder's name.
std::string module_path_from(const std::string& configPath, const std::string& module,
                             bool absolute, const char* separators);

#endif
