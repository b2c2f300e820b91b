// man-page: writes a program's manual page (man(7) macros) from its --help
// text, so the two say the same (cmake/HelpText.cmake compiles the text into
// the program).
//
//   man-page <help.txt> <section> <date> <source> <output>
//
// The text is laid out as a --help text usually is; each part has its place
// in the page:
//
//   Usage: NAME ARGS...        SYNOPSIS, one line each; further lines are
//          NAME ARGS...        indented to the name
//   (blank line)
//   One sentence.              NAME: "NAME \- One sentence" (its full stop dropped)
//   (blank line)
//   Paragraphs.                DESCRIPTION, up to the first heading
//   Heading:                   after a blank line, at the left edge, ending in
//                              ":", starts a section (".SH HEADING")
//     TERM                     two spaces: an entry, its term in bold
//         Text of the entry.   four or more spaces: the entry's text
//     TERM    Text.            or both on one line, two or more spaces apart
//   Text at the left edge      inside a section: a paragraph
//
// A text that doesn't follow this is refused with its line number, so the
// page never silently loses a part of the help.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Refusal {
    std::size_t line;
    std::string reason;
};

// Text as troff prints it: backslashes and hyphens escaped (a plain "-"
// becomes a typographic hyphen, which breaks options copied from the page),
// a leading "." or "'" kept from reading as a request, and characters
// beyond ASCII written as their code points, whatever the reader's locale.
std::string troff(std::string_view text) {
    std::string out;
    if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out += "\\&";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\e";
        } else if (byte == '-') {
            out += "\\-";
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
            if (length == 0 || i + length > text.size()) throw Refusal{0, "not UTF-8"};
            char32_t point = byte & (0x7F >> length);
            for (int k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) throw Refusal{0, "not UTF-8"};
                point = (point << 6) | (next & 0x3F);
            }
            char name[16];
            std::snprintf(name, sizeof name, "\\[u%04X]", static_cast<unsigned>(point));
            out += name;
            i += length - 1;
        }
    }
    return out;
}

// An entry's term in bold; a reference to another page ("name(1)") bolds
// the name only, as pages name each other.
std::string term(std::string_view text) {
    const auto open = text.find('(');
    if (open != std::string_view::npos && open > 0 && text.size() == open + 3 && text[open + 1] >= '1' &&
        text[open + 1] <= '9' && text.back() == ')')
        return "\\fB" + troff(text.substr(0, open)) + "\\fR" + std::string(text.substr(open));
    return "\\fB" + troff(text) + "\\fR";
}

std::size_t indentOf(std::string_view line) {
    const auto first = line.find_first_not_of(' ');
    return first == std::string_view::npos ? line.size() : first;
}

std::string page(const std::vector<std::string>& lines, std::string_view section, std::string_view date,
                 std::string_view source) {
    std::size_t at = 0;
    const auto refuse = [&](std::string reason) { return Refusal{at + 1, std::move(reason)}; };
    constexpr std::string_view usage = "Usage: ";
    if (lines.empty() || !lines[0].starts_with(usage)) throw refuse("the text starts with \"Usage: \"");
    const std::string& first = lines[0];
    const auto nameEnd = first.find(' ', usage.size());
    const std::string name = first.substr(usage.size(), nameEnd - usage.size());

    std::string title;
    for (const char c : name) title += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::ostringstream out;
    out << ".TH " << troff(title) << ' ' << section << ' ' << date << " \"" << troff(source)
        << "\" \"User Commands\"\n";

    // SYNOPSIS: each form with the program's name in bold.
    std::ostringstream synopsis;
    for (; at < lines.size() && !lines[at].empty(); ++at) {
        const std::string_view form = at == 0 ? std::string_view(lines[at]).substr(usage.size())
                                              : std::string_view(lines[at]).substr(indentOf(lines[at]));
        if (at > 0 && (indentOf(lines[at]) != usage.size() || !form.starts_with(name + " ")) &&
            form != std::string_view(name))
            throw refuse("a further form of the synopsis is indented to the name and starts with it");
        if (at > 0) synopsis << ".br\n";
        synopsis << term(name) << troff(form.substr(name.size())) << '\n';
    }
    ++at;
    if (at >= lines.size() || lines[at].empty() || indentOf(lines[at]) != 0)
        throw refuse("one sentence follows the synopsis after a blank line");
    std::string summary = lines[at];
    if (summary.back() == '.') summary.pop_back();
    out << ".SH NAME\n" << troff(name) << " \\- " << troff(summary) << "\n.SH SYNOPSIS\n" << synopsis.str();
    ++at;
    if (at < lines.size() && !lines[at].empty()) throw refuse("a blank line follows the sentence");

    out << ".SH DESCRIPTION\n";
    bool fresh = true;      // nothing written since the last heading
    bool blank = true;      // the line before was blank
    bool inEntry = false;   // the lines before were an entry's
    bool inSection = false; // past the description
    for (; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        const auto indent = indentOf(line);
        if (indent == line.size()) {
            if (!line.empty()) throw refuse("a blank line holds spaces");
            blank = true;
            continue;
        }
        const std::string_view content = std::string_view(line).substr(indent);
        if (indent == 0 && blank && line.back() == ':') {
            std::string heading;
            for (const char c : content.substr(0, content.size() - 1))
                heading += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            out << ".SH " << troff(heading) << '\n';
            fresh = true;
            blank = inEntry = false;
            inSection = true;
            continue;
        }
        if (indent == 0) {
            if (!fresh && (blank || inEntry)) out << ".PP\n";
            out << troff(content) << '\n';
            inEntry = false;
        } else if (indent == 2) {
            if (!inSection) throw refuse("an entry stands in a section, after its heading");
            const auto gap = content.find("  ");
            const bool nextIsText = at + 1 < lines.size() && !lines[at + 1].empty() && indentOf(lines[at + 1]) >= 4;
            // A term without text (a reference, say) is a line of its own:
            // a tagged paragraph without a body would lose its tag.
            out << (gap == std::string_view::npos && !nextIsText ? ".PP\n" : ".TP\n") << term(content.substr(0, gap))
                << '\n';
            if (gap != std::string_view::npos)
                out << troff(content.substr(content.find_first_not_of(' ', gap))) << '\n';
            inEntry = true;
        } else if (indent >= 4) {
            if (!inEntry || blank) throw refuse("an indented text follows its entry's term");
            out << troff(content) << '\n';
        } else {
            throw refuse("a line is indented by 0, 2, or 4 and more spaces");
        }
        fresh = blank = false;
    }
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: man-page <help.txt> <section> <date> <source> <output>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "man-page: can't read " << argv[1] << '\n';
        return 1;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    try {
        const std::string text = page(lines, argv[2], argv[3], argv[4]);
        std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::cerr << "man-page: can't write " << argv[5] << '\n';
            return 1;
        }
    } catch (const Refusal& refusal) {
        std::cerr << argv[1] << ':' << refusal.line << ": " << refusal.reason << '\n';
        return 1;
    }
    return 0;
}
