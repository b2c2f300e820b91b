/*
 * Turns the HTML bodies of a mail into a list of distinct links, each a visible text with an
 * absolute URL. htmlBodyTexts undoes the MIME encodings and yields the HTML texts;
 * extractMailLinks runs anchorLinks over them, drops repeats and stops at maxMailLinks. For each
 * anchor tag, anchorLinks takes the target through normalizedLinkUrl, which may reject it, and the
 * text through anchorText. Strings are UTF-8 at the function boundaries, while searching is done
 * on ICU strings, so offsets count UTF-16 units.
 */
#include "Trovix/mail/MailLink.hpp"

#include "Trovix/mail/MailAttachmentTextExtractor.hpp"
#include "Trovix/mail/MimePartWalker.hpp"
#include "Trovix/mail/internal/HtmlText.hpp"
#include "Trovix/mail/internal/IcuRegex.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace trovix::mail {

using namespace internal;

namespace {

// The \b keeps tags such as <abbr> and <address> out. Compiled once, at the first call.
const icu::RegexPattern* anchorTagPattern() {
    static const auto pattern = compilePattern(uR"(<a\b[^>]*>)", UREGEX_CASE_INSENSITIVE);
    return pattern.get();
}

const icu::RegexPattern* hrefAttributePattern() {
    // One alternative each for double-quoted, single-quoted and bare values, so a match fills just
    // one group. The leading \s keeps data-href from matching.
    static const auto pattern =
        compilePattern(uR"re(\shref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re", UREGEX_CASE_INSENSITIVE);
    return pattern.get();
}

const icu::RegexPattern* altAttributePattern() {
    static const auto pattern = compilePattern(uR"re(\salt\s*=\s*(?:"([^"]*)"|'([^']*)'))re", UREGEX_CASE_INSENSITIVE);
    return pattern.get();
}

// The first group that took part in the match.
std::optional<icu::UnicodeString> firstGroup(const icu::UnicodeString& text, const RegexMatch& match) {
    // A group that took no part has a negative start; an empty value such as href="" still counts
    // and gives an empty string.
    for (const auto& group : match.groups)
        if (group.start >= 0) return groupText(text, group);
    return std::nullopt;
}

// The first "</a" at or after `from` and before `to`, ignoring case; `to` when there is none.
int32_t anchorClose(const icu::UnicodeString& text, int32_t from, int32_t to) {
    for (int32_t at = from; at + 3 <= to; ++at)
        if (text.charAt(at) == u'<' && text.charAt(at + 1) == u'/' &&
            (text.charAt(at + 2) == u'a' || text.charAt(at + 2) == u'A'))
            return at;
    return to;
}

} // namespace

void to_json(nlohmann::json& json, const MailLink& link) {
    json = nlohmann::json{{"text", link.text}, {"url", link.url}};
}

std::vector<std::string> htmlBodyTexts(const MailHeaders& headers, std::string_view body) {
    const auto it = headers.find("content-type");
    const auto contentType = lowercased(it == headers.end() ? "" : it->second);
    std::vector<std::string> texts;
    if (contentType.find("multipart/") != std::string::npos) {
        for (const auto& part : extractParts(body, "text/html")) {
            // A part with a file name is skipped even when its type is text/html.
            if (part.info.filename) continue; // an HTML attachment, not a body
            if (auto text = MailAttachmentTextExtractor::decodeText(part.decoded, part.info.contentType))
                texts.push_back(std::move(*text));
        }
    } else if (contentType.find("text/html") != std::string::npos) {
        const auto encoding = headers.find("content-transfer-encoding");
        const auto bytes = decodeMimeBody(body, lowercased(encoding == headers.end() ? "" : encoding->second));
        if (auto text = MailAttachmentTextExtractor::decodeText(bytes, contentType)) texts.push_back(std::move(*text));
    }
    return texts;
}

MailLinkList extractMailLinks(const std::vector<std::string>& htmlTexts) {
    MailLinkList result;
    std::set<std::string> seen;
    for (const auto& html : htmlTexts) {
        for (auto& [text, url] : anchorLinks(html)) {
            // The NUL keeps the pair unambiguous: "ab" with "c" and "a" with "bc" get different
            // keys. One URL under two texts stays as two links.
            std::string key = text;
            key.push_back('\0');
            key += url;
            if (!seen.insert(std::move(key)).second) continue;
            // Tested after the duplicate check, so truncated means that a further distinct link
            // exists; exactly maxMailLinks links, or repeats after them, leave it false.
            if (result.links.size() >= maxMailLinks) {
                result.truncated = true;
                return result;
            }
            result.links.push_back(MailLink{std::move(text), std::move(url)});
        }
    }
    return result;
}

std::vector<std::pair<std::string, std::string>> anchorLinks(std::string_view html) {
    std::vector<std::pair<std::string, std::string>> links;
    if (anchorTagPattern() == nullptr) return links;
    // Comments go first: a "<script" inside one could otherwise pair with a later "</script>" and
    // take real anchors with it.
    auto cleaned = removeElements(unicode(html), u"<!--", false, u"-->", false);
    cleaned = removeElements(cleaned, u"<script", true, u"</script>", true);
    cleaned = removeElements(cleaned, u"<style", true, u"</style>", true);
    // No anchor tag can end after the last ">"; searching beyond it would
    // rescan the rest of the text from every "<a".
    const auto searchEnd = endOfLast(cleaned, u">");
    if (!searchEnd) return links;
    const auto anchors = findAll(anchorTagPattern(), cleaned, searchEnd);
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        const auto& tag = anchors[k];
        const icu::UnicodeString tagText(cleaned, tag.start, tag.end - tag.start);
        const auto href = findFirst(hrefAttributePattern(), tagText);
        if (!href) continue;
        const auto raw = firstGroup(tagText, *href);
        if (!raw) continue;
        auto target = normalizedLinkUrl(utf8(*raw));
        if (!target) continue;
        // The text of an unclosed anchor ends at the next anchor tag or after anchorTextWindow
        // units. With the tag ending at 100, the next one starting at 150 and no "</a" between,
        // the text is 100 to 150.
        int32_t windowEnd = std::min<int32_t>(cleaned.length(), tag.end + static_cast<int32_t>(anchorTextWindow));
        if (k + 1 < anchors.size()) windowEnd = std::min(windowEnd, anchors[k + 1].start);
        const int32_t innerEnd = anchorClose(cleaned, tag.end, windowEnd);
        const icu::UnicodeString inner(cleaned, tag.end, std::max(0, innerEnd - tag.end));
        links.emplace_back(anchorText(utf8(inner)), std::move(*target));
    }
    return links;
}

std::optional<std::string> normalizedLinkUrl(std::string_view rawHref) {
    auto text = utf8(decodeCharacterReferences(unicode(rawHref)));
    std::erase_if(text, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
    const std::string target(trimmingSpacesAndTabs(text));
    const auto lower = lowercased(target);
    for (const std::string_view scheme : {"http://", "https://", "mailto:"})
        if (lower.starts_with(scheme) && lower != scheme) return target;
    return std::nullopt;
}

std::string anchorText(std::string_view innerHtml) {
    // An anchor without text, such as one around an image, takes the first quoted alt value inside
    // it; without one, the link stays with an empty text.
    if (auto text = collapseWhitespace(MailAttachmentTextExtractor::htmlToText(innerHtml)); !text.empty()) return text;
    const auto inner = unicode(innerHtml);
    const auto alt = findFirst(altAttributePattern(), inner);
    if (!alt) return "";
    const auto value = firstGroup(inner, *alt);
    if (!value) return "";
    return collapseWhitespace(utf8(decodeCharacterReferences(*value)));
}

std::string collapseWhitespace(std::string_view text) {
    // Runs become one space before trimming, so line breaks at the ends go too: "\n Read\n more "
    // gives "Read more".
    static const auto whitespaceRuns = compilePattern(uR"(\s+)");
    return std::string(trimmingSpacesAndTabs(utf8(replaceAll(whitespaceRuns.get(), unicode(text), u" "))));
}

} // namespace trovix::mail
