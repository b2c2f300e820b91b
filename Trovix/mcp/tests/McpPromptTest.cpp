// The prompt catalogue and the filling of its templates.
#include "Trovix/mcp/McpPrompt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace trovix::mcp {
namespace {

// Finds a prompt by name and returns a reference to the entry, not a copy. The check records an
// unknown name but does not stop, and the iterator is dereferenced right after it, so callers must
// pass a name that is in the catalogue.
const McpPrompt& prompt(const std::string& name) {
    const auto& catalogue = McpPrompt::catalogue();
    auto it = std::find_if(catalogue.begin(), catalogue.end(), [&](const McpPrompt& p) { return p.name == name; });
    EXPECT_NE(it, catalogue.end()) << name;
    return *it;
}

TEST(McpPromptTest, everyPlaceholderIsADeclaredArgumentAndViceVersa) {
    std::vector<std::string> names;
    for (const McpPrompt& p : McpPrompt::catalogue()) {
        SCOPED_TRACE(p.name);
        names.push_back(p.name);
        // A set, because a template may use the same placeholder more than once while the argument
        // is declared once.
        std::set<std::string> placeholders;
        // Each name runs from two characters after "{{" up to the next "}}". With "{{query}}" at
        // offset 10 the closing braces are at 17, and 17 - 10 - 2 = 5 characters are taken. The
        // search then resumes behind the opening braces.
        for (auto open = p.templateText.find("{{"); open != std::string::npos;
             open = p.templateText.find("{{", open + 2))
            placeholders.insert(p.templateText.substr(open + 2, p.templateText.find("}}", open) - open - 2));
        std::set<std::string> declared;
        for (const auto& argument : p.arguments) declared.insert(argument.name);
        EXPECT_EQ(placeholders, declared);
        // A fallback must belong to a declared argument, but an argument need not have one; the
        // text then gets an empty string.
        for (const auto& [name, text] : p.fallbacks) EXPECT_TRUE(declared.contains(name)) << name;
        EXPECT_FALSE(p.templateText.ends_with("\n"));
    }
    // The order counts as well as the names, so a new prompt has to be entered here at its place.
    EXPECT_EQ(names, (std::vector<std::string>{"search_my_documents", "summarise_invoices", "whats_new", "inbox_triage",
                                               "find_attachment", "extract_document_fields", "folder_overview",
                                               "prepare_reply"}));
    EXPECT_EQ(prompt("summarise_invoices").arguments[1].description, "Time span, e.g. \"2026\" or \"last quarter\"");
}

TEST(McpPromptTest, renderTakesTheValueThenTheFallbackThenNothing) {
    struct Case {
        std::string prompt;
        std::map<std::string, std::string> values;
        std::string expectedLine; ///< a line the text must contain
    };
    // An empty value counts as missing, so the empty scope gets its fallback "documents and mail".
    // The attachment prompt has neither value nor fallback, which leaves a blank before the line
    // break. A placeholder inside a value is filled too: company "ACME {{period}}" becomes "ACME
    // any period", or "ACME 2026" once a period is given.
    const Case cases[] = {
        {"inbox_triage", {}, "Go through the newest 20 mails in my inbox"},
        {"search_my_documents", {{"query", "Miete"}, {"scope", ""}}, "\nScope: documents and mail.\n"},
        {"search_my_documents", {{"query", "Miete"}, {"scope", "mail"}}, "\nScope: mail.\n"},
        {"find_attachment", {}, "Find the mail whose attachment deals with: \n"},
        {"summarise_invoices", {{"company", "ACME {{period}}"}}, "Find all invoices from ACME any period for any period."},
        {"summarise_invoices", {{"company", "ACME {{period}}"}, {"period", "2026"}}, "from ACME 2026 for 2026."},
        {"extract_document_fields", {{"document", "Rechnung"}}, "Find the document \"Rechnung\", read its full text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt + " / " + c.expectedLine);
        // Looks for a part of the rendered text, so the remaining wording of a template can change
        // without touching these cases.
        EXPECT_NE(prompt(c.prompt).render(c.values).find(c.expectedLine), std::string::npos)
            << prompt(c.prompt).render(c.values);
    }
}

TEST(McpPromptTest, templatesWithoutMatchingArgumentsStayAsTheyAre) {
    const McpPrompt& whatsNew = prompt("whats_new");
    // Values for names the prompt does not declare are ignored and must not add or remove
    // anything.
    EXPECT_EQ(whatsNew.render({{"query", "x"}, {"anything", "y"}}), whatsNew.templateText);
    const McpPrompt& folder = prompt("folder_overview");
    // "other" is not an argument of this prompt, so its value never enters the text, and the
    // "{{folder}}" inside it plays no part.
    EXPECT_EQ(folder.render({{"folder", "Steuer"}, {"other", "{{folder}}"}}),
              "Give me an overview of the folder \"Steuer\": how many documents, which kinds, what time span, and how "
              "much of it is fully indexed. Use list_folders, get_folder_stats and list_folder_contents, and point "
              "out documents that failed to process.");
}

} // namespace
} // namespace trovix::mcp
