#include "bridge_config.h"

#include <set>

#include "bridge_messages.h"

namespace {

const char kBlanks[] = " \t\r";

std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string::npos) {
        return std::string();
    }
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// What is wrong, in the table's words: the line's number, then the key or value it is about.
bool fail(std::string* error, BridgeMessage what, unsigned line,
          const std::string& field = std::string()) {
    *error = bridge_message(what, {std::to_string(line), field});
    return false;
}

// A count of milliseconds, 1 to `most`; false for anything else.
bool milliseconds(const std::string& value, unsigned long most, unsigned* result) {
    if (value.find_first_not_of("0123456789") != std::string::npos || value.size() > 6 ||
        std::stoul(value) == 0 || std::stoul(value) > most) {
        return false;
    }
    *result = static_cast<unsigned>(std::stoul(value));
    return true;
}

}  // namespace

bool starts_as_utf16(const std::string& bytes) {
    return bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0;
}

bool parse_bridge_config(const std::string& text, BridgeConfig* config, std::string* error) {
    *config = BridgeConfig{std::string(), 500, 5000, false, true, std::string()};
    std::set<std::string> seen;
    unsigned line = 0;
    // Notepad starts a file saved as UTF-8 with a byte order mark.
    const char kByteOrderMark[] = "\xEF\xBB\xBF";
    // Read as bytes, UTF-16 cuts every key at its first letter.
    if (starts_as_utf16(text)) {
        *error = bridge_message(BridgeMessage::kUtf16);
        return false;
    }
    size_t at = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        std::string content = trimmed(text.substr(at, end == std::string::npos ? std::string::npos
                                                                                : end - at));
        at = end == std::string::npos ? text.size() + 1 : end + 1;
        ++line;
        if (content.find('\0') != std::string::npos) {
            // A path with one would be cut there: the library loaded would not be the one named.
            return fail(error, BridgeMessage::kNulByte, line);
        }
        if (content.empty() || content[0] == '#') {
            continue;
        }
        size_t equals = content.find('=');
        if (equals == std::string::npos) {
            return fail(error, BridgeMessage::kNotKeyValue, line, content);
        }
        std::string key = trimmed(content.substr(0, equals));
        std::string value = trimmed(content.substr(equals + 1));
        if (!seen.insert(key).second) {
            return fail(error, BridgeMessage::kSetTwice, line, key);
        }
        if (value.empty()) {
            return fail(error, BridgeMessage::kNoValue, line, key);
        }
        if (key == "module") {
            config->module = value;
        } else if (key == "poll-ms") {
            if (!milliseconds(value, 60000, &config->pollMs)) {
                return fail(error, BridgeMessage::kPollMs, line);
            }
        } else if (key == "backstop-ms") {
            if (!milliseconds(value, 600000, &config->backstopMs)) {
                return fail(error, BridgeMessage::kBackstopMs, line);
            }
        } else if (key == "rescan") {
            if (value != "list" && value != "reinitialize") {
                return fail(error, BridgeMessage::kRescan, line, value);
            }
            config->reinitialize = value == "reinitialize";
        } else if (key == "tokens-at-start") {
            if (value != "record" && value != "skip") {
                return fail(error, BridgeMessage::kTokensAtStart, line, value);
            }
            config->recordTokensAtStart = value == "record";
        } else if (key == "trace") {
            config->trace = value;
        } else {
            return fail(error, BridgeMessage::kUnknownKey, line, key);
        }
    }
    if (config->module.empty()) {
        *error = bridge_message(BridgeMessage::kModuleNotSet);
        return false;
    }
    return true;
}

std::string module_path_from(const std::string& configPath, const std::string& module,
                             bool absolute, const char* separators) {
    if (absolute) {
        return module;
    }
    size_t separator = configPath.find_last_of(separators);
    // "./" keeps a path that names no folder from being looked for on the search path.
    std::string folder = separator == std::string::npos ? "./" : configPath.substr(0, separator + 1);
    return folder + module;
}
