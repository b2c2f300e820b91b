/*
 * Converts the feedback records to text and back, and works out what a history entry's replies and
 * times imply. Constant tables tie enum values to their texts: the way out indexes them by the
 * enum's numeric value, the way back searches them by text. Reply ids come from loaded replies and
 * from announced ids, and the unread queries merge both before leaving out the seen ones. Server
 * times go through parseFeedbackTimestamp before the activity methods compare them, so an
 * unreadable time counts as absent. Several methods rely on replies being ordered oldest first.
 */
#include "OrvFeedbackKit/FeedbackRecords.hpp"

#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace orv {
namespace {

struct CategoryName {
    FeedbackCategory category;
    const char* wire;
    const char* title;
    const char* symbol;
};
// Rows must stand in the declared order of FeedbackCategory, because recordCategoryName uses the
// enum value as the index: technical is 2 and so finds the third row. A new category needs its row
// at the same position.
constexpr std::array<CategoryName, 5> recordCategoryNames{{
    {FeedbackCategory::bug, "bug", "Bug", "ladybug"},
    {FeedbackCategory::featureRequest, "feature_request", "Feature request", "lightbulb"},
    {FeedbackCategory::technical, "technical", "Question", "questionmark.circle"},
    {FeedbackCategory::billing, "billing", "Billing", "creditcard"},
    {FeedbackCategory::other, "other", "Other", "bubble.left"},
}};

struct StatusName {
    FeedbackTicketStatus status;
    const char* wire;
    const char* title;
};
// Indexed by the enum value like the categories, so the rows must follow the declared order of
// FeedbackTicketStatus.
constexpr std::array<StatusName, 5> recordStatusNames{{
    {FeedbackTicketStatus::open, "open", "Open"},
    {FeedbackTicketStatus::inProgress, "in_progress", "In progress"},
    {FeedbackTicketStatus::waitingUser, "waiting_user", "Awaiting your reply"},
    {FeedbackTicketStatus::closed, "closed", "Closed"},
    {FeedbackTicketStatus::reopened, "reopened", "Reopened"},
}};

// The position is the only link to ReplyCheckTrigger. Both rawValue and replyCheckTrigger cast
// between index and enum, so a reordering on one side alone would silently rename triggers.
constexpr std::array<const char*, 7> recordTriggerNames{"launch",       "activation",   "menuOpened", "timer",
                                                        "connectivity", "viewAppeared", "manual"};

const CategoryName& recordCategoryName(FeedbackCategory category) {
    return recordCategoryNames[static_cast<std::size_t>(category)];
}

// A missing time loses to a present one; the result is empty only when both are.
std::optional<platform::WallTime> recordLaterOf(std::optional<platform::WallTime> a,
                                                std::optional<platform::WallTime> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

/// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t recordDaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so that a leap day falls at the end of its year; January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // Shifting negative years by 399 makes the division round down: year -1 lands in era -1, not
    // 0, and yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February month 11. The -3 wraps in unsigned arithmetic, and the
    // addition wraps it back to the right month.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 moves day 0 to 1970-01-01. That date checks it: year
    // 1969 gives era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly `count` decimal digits, without sign or spaces. On false `value` may be untouched
// or hold a partial number, so callers may use it only after true.
bool recordDigits(const std::string& text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        // The cast is needed because isdigit is undefined for negative char values, which bytes
        // above 127 can be.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

const std::vector<FeedbackCategory>& allFeedbackCategories() {
    static const std::vector<FeedbackCategory> all{FeedbackCategory::bug, FeedbackCategory::featureRequest,
                                                   FeedbackCategory::technical, FeedbackCategory::billing,
                                                   FeedbackCategory::other};
    return all;
}

std::string wireValue(FeedbackCategory category) { return recordCategoryName(category).wire; }

// The comparison is exact and case-sensitive: "bug" is found, "Bug" is not.
std::optional<FeedbackCategory> feedbackCategory(const std::string& wire) {
    for (const auto& name : recordCategoryNames)
        if (wire == name.wire) return name.category;
    return std::nullopt;
}

std::string title(FeedbackCategory category) { return recordCategoryName(category).title; }

std::string categoryTitle(const std::string& wire) {
    const auto category = feedbackCategory(wire);
    return category ? title(*category) : wire;
}

std::string wireValue(FeedbackTicketStatus status) { return recordStatusNames[static_cast<std::size_t>(status)].wire; }

std::optional<FeedbackTicketStatus> feedbackTicketStatus(const std::string& wire) {
    for (const auto& name : recordStatusNames)
        if (wire == name.wire) return name.status;
    return std::nullopt;
}

std::string title(FeedbackTicketStatus status) { return recordStatusNames[static_cast<std::size_t>(status)].title; }

std::vector<std::string> FeedbackContext::summary() const {
    std::string shownPlatform = platform;
    if (platform == "macos") shownPlatform = "macOS";
    else if (platform == "ios") shownPlatform = "iOS";
    else if (platform == "visionos") shownPlatform = "visionOS";
    else if (platform == "linux") shownPlatform = "Linux";
    std::string shownVersion = osVersion;
    // Removes the 8 characters of "Version ", so "Version 15.1" is shown as "15.1". The text is
    // left alone when the word stands elsewhere.
    if (shownVersion.starts_with("Version ")) shownVersion.erase(0, 8);
    return {productName + " " + appVersion + " (" + build + ")", shownPlatform + " " + shownVersion,
            "Channel: " + channel};
}

FeedbackSubmission::FeedbackSubmission(ula::Uuid draftID, FeedbackCategory category, std::string body,
                                       std::optional<std::string> email, FeedbackContext context)
    : FeedbackSubmission(draftID, wireValue(category), std::move(body), std::move(email), std::move(context)) {}

// Takes the wire text unchecked, so a stored category that names no FeedbackCategory can still be
// submitted. The enum constructor delegates here after converting.
FeedbackSubmission::FeedbackSubmission(ula::Uuid draftID, std::string categoryWire, std::string body,
                                       std::optional<std::string> email, FeedbackContext context)
    : draftID(draftID), category(std::move(categoryWire)), body(std::move(body)), email(std::move(email)),
      context(std::move(context)) {}

// Each factory fills only the fields its case uses. The 429 is not stored in httpStatus; status()
// supplies it.
FeedbackError FeedbackError::rateLimited(std::optional<platform::WallTime> retryAt) {
    FeedbackError error;
    error.errorCase = Case::rateLimited;
    error.retryAt = retryAt;
    return error;
}

FeedbackError FeedbackError::serverUnavailable(int status) {
    FeedbackError error;
    error.errorCase = Case::serverUnavailable;
    error.httpStatus = status;
    return error;
}

FeedbackError FeedbackError::invalid(int status, std::optional<std::string> message) {
    FeedbackError error;
    error.errorCase = Case::invalid;
    error.httpStatus = status;
    error.message = std::move(message);
    return error;
}

FeedbackError FeedbackError::unknown(std::optional<int> status, std::optional<std::string> message) {
    FeedbackError error;
    error.errorCase = Case::unknown;
    error.httpStatus = status;
    error.message = std::move(message);
    return error;
}

FeedbackError FeedbackError::offline() {
    FeedbackError error;
    error.errorCase = Case::offline;
    return error;
}

std::optional<int> FeedbackError::status() const {
    switch (errorCase) {
    case Case::rateLimited: return 429;
    case Case::serverUnavailable:
    case Case::invalid:
    case Case::unknown: return httpStatus;
    case Case::offline: return std::nullopt;
    }
    // Reached only if errorCase holds none of the declared values, since each case above returns.
    std::abort();
}

// A message carried by the error wins over the built-in text. For unknown the order is message,
// then status, then the general sentence: a bare status of 418 gives "The support service answered
// with error 418."
std::string FeedbackError::description() const {
    switch (errorCase) {
    case Case::rateLimited: return "Too many requests. Please try again later.";
    case Case::serverUnavailable: return "The support service is not available right now.";
    case Case::invalid: return message.value_or("The support service could not accept this request.");
    case Case::unknown:
        if (message) return *message;
        return httpStatus ? "The support service answered with error " + std::to_string(*httpStatus) + "."
                          : "Something went wrong.";
    case Case::offline: return "You are offline.";
    }
    std::abort();
}

// The text is kept in a member so that the returned pointer outlives this call. It holds until the
// next what() on the same object, or until the object is changed or destroyed.
const char* FeedbackError::what() const noexcept {
    text = description();
    return text.c_str();
}

// Leaves out the cached `text`, so having called what() on one of two equal errors does not make
// them differ.
bool FeedbackError::operator==(const FeedbackError& other) const {
    return errorCase == other.errorCase && retryAt == other.retryAt && httpStatus == other.httpStatus &&
           message == other.message;
}

std::vector<FeedbackRecovery> recoveryOptions(const FeedbackError& error) {
    switch (error.errorCase) {
    case FeedbackError::Case::rateLimited:
        // retryAt may be empty here too; the retry choice is then offered without a time.
        return {{FeedbackRecoveryKind::mail, std::nullopt}, {FeedbackRecoveryKind::retry, error.retryAt}};
    case FeedbackError::Case::invalid:
        return {{FeedbackRecoveryKind::mail, std::nullopt}, {FeedbackRecoveryKind::dismiss, std::nullopt}};
    case FeedbackError::Case::serverUnavailable:
    case FeedbackError::Case::unknown:
    case FeedbackError::Case::offline:
        return {{FeedbackRecoveryKind::mail, std::nullopt}, {FeedbackRecoveryKind::resend, std::nullopt}};
    }
    std::abort();
}

std::string rawValue(ReplyCheckTrigger trigger) { return recordTriggerNames[static_cast<std::size_t>(trigger)]; }

std::optional<ReplyCheckTrigger> replyCheckTrigger(const std::string& raw) {
    for (std::size_t i = 0; i < recordTriggerNames.size(); ++i)
        if (raw == recordTriggerNames[i]) return static_cast<ReplyCheckTrigger>(i);
    return std::nullopt;
}

std::string rawValue(FollowUp followUp) {
    switch (followUp) {
    case FollowUp::closed: return "closed";
    case FollowUp::answered: return "answered";
    case FollowUp::waiting: return "waiting";
    }
    std::abort();
}

// Builds a single line in which a missing value shows as "-". A failure with a status reads
// "failed(503)", and pollAfter loses its fraction: 90.7 becomes 90.
std::string FeedbackReplyCheckReport::description() const {
    std::string result;
    switch (outcome) {
    case Outcome::ok: result = "ok"; break;
    case Outcome::failed: result = failedStatus ? "failed(" + std::to_string(*failedStatus) + ")" : "failed"; break;
    case Outcome::legacyFallback: result = "legacyFallback"; break;
    case Outcome::rateLimited: result = "rateLimited"; break;
    case Outcome::cancelled: result = "cancelled"; break;
    }
    return "replies.check trigger=" + rawValue(trigger) + " state=" + (followUp ? rawValue(*followUp) : "-") +
           " tickets=" + std::to_string(tickets) + " result=" + result + " unread=" + std::to_string(unreadCount) +
           " next=" + (nextCheckAt ? feedbackTimestampText(*nextCheckAt) : "-") +
           " pollAfterS=" + (pollAfter ? std::to_string(static_cast<std::int64_t>(*pollAfter)) : "-");
}

// The same reply can be both loaded and announced; the set keeps it once and sorts the ids
// ascending.
std::set<std::int64_t> FeedbackHistoryEntry::allReplyIDs() const {
    std::set<std::int64_t> ids(remoteReplyIDs.begin(), remoteReplyIDs.end());
    for (const auto& reply : replies) ids.insert(reply.id);
    return ids;
}

std::set<std::int64_t> FeedbackHistoryEntry::unreadReplyIDs() const {
    std::set<std::int64_t> ids;
    for (auto id : allReplyIDs())
        if (!seenReplyIDs.contains(id)) ids.insert(id);
    return ids;
}

bool FeedbackHistoryEntry::hasUnreadReplies() const { return !unreadReplyIDs().empty(); }

// Loaded replies come first in their stored order, then the ids that are only announced. With
// replies 5 and 7, announced 7 and 9, and 5 seen, the result is 7, 9.
std::vector<std::int64_t> FeedbackHistoryEntry::unreadReplyIDsInOrder() const {
    std::vector<std::int64_t> ids;
    auto add = [&](std::int64_t id) {
        if (!seenReplyIDs.contains(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    for (const auto& reply : replies) add(reply.id);
    for (auto id : remoteReplyIDs) add(id);
    return ids;
}

// Prefers a loaded reply, the first unseen one in stored order. Otherwise it takes the smallest
// unread announced id, as the set is sorted.
std::optional<std::int64_t> FeedbackHistoryEntry::firstUnreadReplyID() const {
    for (const auto& reply : replies)
        if (!seenReplyIDs.contains(reply.id)) return reply.id;
    const auto unread = unreadReplyIDs();
    if (unread.empty()) return std::nullopt;
    return *unread.begin();
}

std::string FeedbackHistoryEntry::categorySymbol() const {
    for (const auto& name : recordCategoryNames)
        if (category == name.wire) return name.symbol;
    // Categories outside the table get the symbol of "other".
    return "bubble.left";
}

// Starts from sentAt, so the result is never earlier than the sending. Only the last reply is
// looked at, which relies on the oldest-first order; a missing or unreadable time there changes
// nothing.
platform::WallTime FeedbackHistoryEntry::lastActivityAt() const {
    auto latest = std::max(sentAt, ticketUpdatedAt.value_or(sentAt));
    if (!replies.empty())
        if (auto created = parseFeedbackTimestamp(replies.back().createdAt)) latest = std::max(latest, *created);
    return latest;
}

platform::WallTime FeedbackHistoryEntry::lastUserActivityAt() const {
    return std::max(sentAt, lastUserMessageAt.value_or(sentAt));
}

// Uses both the time announced by the service and that of the last loaded reply, because either
// may be missing or behind the other.
std::optional<platform::WallTime> FeedbackHistoryEntry::lastAgentActivityAt() const {
    std::optional<platform::WallTime> lastReply;
    if (!replies.empty()) lastReply = parseFeedbackTimestamp(replies.back().createdAt);
    return recordLaterOf(lastAgentMessageAt, lastReply);
}

bool FeedbackHistoryEntry::isWaitingForSupport() const {
    // An entry without a status compares unequal to "closed" and goes on to the time comparison.
    if (status == "closed") return false;
    const auto agent = lastAgentActivityAt();
    if (!agent) return true;
    // Equal times count as answered, so the user's message must be strictly later to be waiting.
    return lastUserActivityAt() > *agent;
}

FeedbackContext FeedbackHistoryEntry::context(const std::string& productID) const {
    // Filled by position with strings alone, so this order must match the members of
    // FeedbackContext; the compiler would not notice a swap. The product id comes from the caller
    // because entries do not hold it.
    return {productID, productName, appVersion, build, platform, osVersion, channel, language};
}

// The ellipsis takes 3 bytes in UTF-8. With maxBytes 10, a text of 12 ASCII letters keeps 7 and
// ends at 10 bytes. A bound below 3 leaves the ellipsis alone, which is then longer than the
// bound; an empty text is never cut.
bool cutFeedbackText(std::string& text, std::size_t maxBytes) {
    static const std::string ellipsis = "\u2026";
    if (text.size() <= maxBytes) return false;
    // On a character, with room for the ellipsis within the bound.
    const std::size_t room = maxBytes > ellipsis.size() ? maxBytes - ellipsis.size() : 0;
    text.resize(ula::validUtf8Prefix(std::string_view(text).substr(0, room)));
    text += ellipsis;
    return true;
}

std::vector<FeedbackMessage> boundedReplies(std::vector<FeedbackMessage> replies) {
    // The oldest replies stand at the front, so of 130 replies the first 30 are dropped.
    if (replies.size() > maxStoredReplies)
        replies.erase(replies.begin(), replies.end() - static_cast<std::ptrdiff_t>(maxStoredReplies));
    std::size_t left = maxStoredReplyBytes;
    // Runs from the newest reply back, so the older ones bear the shortage. Of five ASCII replies
    // of 100 KiB, the newest four are cut to 64 KiB each and use up the 256 KiB; the oldest keeps
    // only the ellipsis.
    for (auto reply = replies.rbegin(); reply != replies.rend(); ++reply) {
        // The mark is set but never cleared, so a reply cut earlier and stored keeps it although
        // its body now fits.
        if (cutFeedbackText(reply->body, std::min(maxReplyBodyBytes, left))) reply->bodyCut = true;
        // A lone ellipsis may be longer than what is left; the min stops the unsigned budget from
        // wrapping round to a huge value.
        left -= std::min(left, reply->body.size());
    }
    return replies;
}

std::string trimmedFeedbackText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    // A text of white space alone yields an empty one. Past this point a last character to keep
    // surely exists.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

std::optional<platform::WallTime> parseFeedbackTimestamp(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string& t = *text;
    // yyyy-MM-ddTHH:mm:ss[.fraction](Z|±HH:mm|±HHmm)
    int year, month, day, hour, minute, second;
    // The shortest accepted text is 19 characters plus "Z", hence 20. That test must come before
    // the first t[...] access, and the || chain keeps this order.
    if (!recordDigits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !recordDigits(t, 5, 2, month) ||
        t[7] != '-' || !recordDigits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
        !recordDigits(t, 11, 2, hour) || t[13] != ':' || !recordDigits(t, 14, 2, minute) || t[16] != ':' ||
        !recordDigits(t, 17, 2, second))
        return std::nullopt;
    static constexpr std::array<int, 12> monthDays{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month range is tested before monthDays is indexed. February allows 29 in the table, and
    // the leap test then refuses it in common years. Second 60 is accepted for leap seconds and
    // runs into the next minute: 23:59:60 becomes 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    std::chrono::nanoseconds fraction{0};
    if (at < t.size() && t[at] == '.') {
        ++at;
        const std::size_t start = at;
        // The first digit is worth 100,000,000 ns and each further one a tenth of that: ".25"
        // gives 200,000,000 + 50,000,000 ns. From the tenth digit on the scale is 0, so long
        // fractions are accepted and add nothing.
        std::int64_t scale = 100'000'000;
        while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) {
            fraction += std::chrono::nanoseconds((t[at] - '0') * scale);
            scale /= 10;
            ++at;
        }
        // A point must be followed by at least one digit.
        if (at == start) return std::nullopt;
    }
    std::int64_t offsetMinutes = 0;
    // The branch is empty because the offset is already 0. "Z" must be the last character; with
    // text behind it the final else refuses the whole timestamp.
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z') && at + 1 == t.size()) {
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        int oh, om;
        const std::size_t rest = t.size() - at - 1;
        // `rest` counts what follows the sign: 5 for "HH:mm", 4 for "HHmm". Any other length is
        // refused, trailing text included. The branches are empty because their conditions already
        // fill oh and om.
        if (rest == 5 && recordDigits(t, at + 1, 2, oh) && t[at + 3] == ':' && recordDigits(t, at + 4, 2, om)) {
        } else if (rest == 4 && recordDigits(t, at + 1, 2, oh) && recordDigits(t, at + 3, 2, om)) {
        } else {
            return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = (t[at] == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    // Subtracting the offset turns local time into UTC: 10:15 at +02:00 becomes 08:15.
    const std::int64_t secondsSinceEpoch = recordDaysFromCivil(year, static_cast<unsigned>(month),
                                                                static_cast<unsigned>(day)) * 86400 +
                                           hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::seconds(secondsSinceEpoch) + fraction));
}

std::string feedbackTimestampText(platform::WallTime time) {
    const std::time_t seconds =
        std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    std::tm parts{};
    // UTC parts are needed because the format below writes a literal "Z".
    gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

} // namespace orv
