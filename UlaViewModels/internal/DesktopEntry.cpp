/*
 * Parses desktop files in two stages. readKeyFile only cuts lines into groups, keys and raw
 * values; the caller then passes a raw value to unescapeValue, splitList or splitExec, depending
 * on its kind. Escapes have to stay untouched in the first stage, since a list needs to tell "\;"
 * from a separator.
 */
#include "UlaViewModels/internal/DesktopEntry.hpp"

#include <fstream>

namespace ula::viewmodels::desktopentry {
namespace {

// Also drops a trailing carriage return, so files with CRLF line ends read the same.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<KeyFile> readKeyFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    KeyFile groups;
    std::map<std::string, std::string>* group = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            const auto close = text.find(']');
            // A header without "]" leaves no current group, so its keys are skipped until the next
            // good header. A repeated header continues the group it names.
            group = close == std::string_view::npos ? nullptr : &groups[std::string(text.substr(1, close - 1))];
            continue;
        }
        const auto equals = text.find('=');
        if (!group || equals == std::string_view::npos) continue;
        // emplace leaves an existing key alone, so the first value wins.
        group->emplace(std::string(trimmed(text.substr(0, equals))), std::string(trimmed(text.substr(equals + 1))));
    }
    return groups;
}

std::string unescapeValue(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (const char next = raw[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // An unknown escape keeps its backslash: "\x" stays "\x".
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

std::vector<std::string> splitList(std::string_view raw) {
    std::vector<std::string> items;
    std::string current;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Only "\;" is resolved here; other escapes wait for unescapeValue. So "a\;b;c" gives
        // "a;b" and "c".
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == ';') {
            current += ';';
            ++i;
        } else if (raw[i] == ';') {
            if (!current.empty()) items.push_back(unescapeValue(current));
            current.clear();
        } else {
            current += raw[i];
        }
    }
    // The last item needs no closing ";".
    if (!current.empty()) items.push_back(unescapeValue(current));
    return items;
}

std::optional<std::vector<std::string>> splitExec(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    // inArgument is kept apart from current so that "" yields an empty argument. Quotes may also
    // start inside an argument: a"b c"d becomes the single argument ab cd.
    bool inArgument = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inArgument) args.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            quoted = inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inArgument) args.push_back(std::move(current));
    return args;
}

} // namespace ula::viewmodels::desktopentry
