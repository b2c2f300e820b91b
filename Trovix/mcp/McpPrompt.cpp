/*
 * Holds the fixed prompt catalogue and fills its templates. catalogue builds the list through
 * buildCatalogue on the first call and hands out the same list afterwards; render works on a copy
 * of one prompt's template, so a shared prompt can be rendered again and again. For each declared
 * argument it picks a value and lets replaceAll swap every placeholder of that name.
 */
#include "Trovix/mcp/McpPrompt.hpp"

namespace trovix::mcp {
namespace {

// Entries are filled by position, in the order of McpPrompt's fields: name, title, description,
// arguments, template, fallbacks. When changing one, keep the argument names, the placeholders in
// the template and the fallback keys spelled alike, since nothing here checks them. Each optional
// argument has a fallback, so its sentence still reads well when the client leaves it out; the
// required ones have none.
std::vector<McpPrompt> buildCatalogue() {
    return {
        {"search_my_documents",
         "Search my documents",
         "Search the indexed documents and mail for a topic and summarise what was found.",
         {{"query", "What to look for", true}, {"scope", "Restrict to documents, mail or both", false}},
         "Search my indexed content for: {{query}}\n"
         "Scope: {{scope}}.\n"
         "Use search_documents. Report the most relevant hits with file name, folder and the matching passage, and "
         "say plainly if there is no good match rather than guessing.",
         {{"scope", "documents and mail"}}},
        {"summarise_invoices",
         "Summarise invoices from a company",
         "Collect the invoices of one sender and summarise amounts, dates and invoice numbers.",
         {{"company", "The company or sender", true}, {"period", "Time span, e.g. \"2026\" or \"last quarter\"", false}},
         "Find all invoices from {{company}} for {{period}}.\n"
         "Search documents and mail, open the promising ones with get_document_text, and build a table with date, "
         "invoice number, net amount, VAT and total. List documents you could not read separately instead of leaving "
         "them out.",
         {{"period", "any period"}}},
        {"whats_new",
         "What was scanned recently",
         "Go through the documents scanned most recently and say what they are.",
         {},
         "List the documents scanned most recently and tell me in one line each what they are \u2014 sender, kind of "
         "document, date, and anything that needs an answer or a deadline. Start with list_recent_scans and read the "
         "text of the ones whose purpose is not obvious.",
         {}},
        {"inbox_triage",
         "Triage my inbox",
         "Sort the current inbox into what needs an answer, what only needs filing and what can go.",
         {{"limit", "How many mails to look at", false}},
         "Go through the newest {{limit}} mails in my inbox with list_inbox and sort them into three groups: needs a "
         "reply, only needs filing, can be ignored. Name the deadline for everything in the first group. Do not write "
         "or send anything.",
         {{"limit", "20"}}},
        {"find_attachment",
         "Find a mail attachment",
         "Track down a mail whose attachment is about a given topic.",
         {{"topic", "What the attachment is about", true}},
         "Find the mail whose attachment deals with: {{topic}}\n"
         "The attachment texts are indexed, so search_mail finds them too. Give me sender, subject, date and the "
         "attachment name, and quote the passage that matches.",
         {}},
        {"extract_document_fields",
         "Extract data from a document",
         "Read one document and pull out the fields asked for.",
         {{"document", "File name or search term identifying the document", true},
          {"fields", "The fields to extract", false}},
         "Find the document \"{{document}}\", read its full text and extract: {{fields}}\n"
         "Give the result as a table with field and value. Where the text is unreadable or the field is missing, say "
         "so instead of inferring a plausible value \u2014 the text comes from OCR and can be wrong.",
         {{"fields", "the fields that matter for this kind of document"}}},
        {"folder_overview",
         "Overview of a folder",
         "Describe what is in a search folder and what state the indexing is in.",
         {{"folder", "Name of the search folder", true}},
         "Give me an overview of the folder \"{{folder}}\": how many documents, which kinds, what time span, and how "
         "much of it is fully indexed. Use list_folders, get_folder_stats and list_folder_contents, and point out "
         "documents that failed to process.",
         {}},
        {"prepare_reply",
         "Prepare a reply as a draft",
         "Find the relevant mail, gather the matching documents and prepare a reply as a draft.",
         {{"about", "What the reply is about", true}},
         "Find the mail about: {{about}}\n"
         "Gather the documents needed to answer it and prepare a reply with create_mail_draft, passing the mail's "
         "message-id as reply_to_message_id. Show me the text before you create the draft. The draft stays in Mail "
         "\u2014 nothing is ever sent.",
         {}},
    };
}

// The search resumes behind the inserted text, so a replacement that contains the target isn't
// expanded again and the loop ends: putting "{{q}}" in for "{{q}}" in "a{{q}}b" finds position 1,
// then goes on from 6. The target must not be empty, as find would then match at every position;
// the one render passes has at least its four braces.
void replaceAll(std::string& text, const std::string& target, const std::string& replacement) {
    for (std::size_t at = text.find(target); at != std::string::npos;
         at = text.find(target, at + replacement.size())) {
        text.replace(at, target.size(), replacement);
    }
}

} // namespace

const std::vector<McpPrompt>& McpPrompt::catalogue() {
    // Allocated once and never freed, so references stay valid even while other static objects are
    // destroyed at exit; the language makes the first call thread-safe.
    static const std::vector<McpPrompt>* prompts = new std::vector<McpPrompt>(buildCatalogue());
    return *prompts;
}

// The required flag isn't enforced here: a missing query just leaves "Search my indexed content
// for: " without a topic, so a caller that wants an error must check first. For inbox_triage
// without values, limit has no given text, its fallback is found, and the line reads "the newest
// 20 mails".
std::string McpPrompt::render(const std::map<std::string, std::string>& values) const {
    std::string text = templateText;
    for (const Argument& argument : arguments) {
        std::string value;
        if (auto given = values.find(argument.name); given != values.end() && !given->second.empty())
            value = given->second;
        else if (auto fallback = fallbacks.find(argument.name); fallback != fallbacks.end())
            value = fallback->second;
        replaceAll(text, "{{" + argument.name + "}}", value);
    }
    return text;
}

} // namespace trovix::mcp
