// write-mail-folder <folder>: the generated Mail folder below <folder>/Mail;
// prints its path and one word of each mail's text, to search for.
// --help (or -h) prints the usage; any other argument that starts with a dash
// is refused, so a mistyped option never becomes a folder of that name.
#include "TestSupport/MailFolderFixture.hpp"

#include <iostream>
#include <sstream>
#include <string_view>

namespace {

constexpr std::string_view usage = "usage: write-mail-folder <folder>\n"
                                   "Writes the generated Mail folder of the test fixtures (Envelope Index, message\n"
                                   "files, attachments) below <folder>/Mail, then prints its path and, for each\n"
                                   "mail, its row id and the first word of its text. A folder whose name starts\n"
                                   "with a dash is given as ./-name.\n";

} // namespace

int main(int argc, char** argv) {
    const std::string_view argument = argc == 2 ? argv[1] : "";
    if (argument == "--help" || argument == "-h") {
        std::cout << usage;
        return 0;
    }
    if (argument.starts_with('-')) {
        std::cerr << "write-mail-folder: unknown option " << argument << "\n" << usage;
        return 2;
    }
    if (argc != 2) {
        std::cerr << usage;
        return 2;
    }
    const auto fixture = testsupport::writeMailFolder(std::filesystem::path(argv[1]) / "Mail");
    std::cout << fixture.mailRoot.string() << "\n";
    for (const auto& mail : fixture.mails) {
        std::istringstream words(mail.text.value_or(""));
        std::string first;
        words >> first;
        std::cout << mail.rowid << " " << first << "\n";
    }
    return 0;
}
