#include "Trovix/mail/internal/MailSnippetChoice.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <new>

namespace trovix::mail::internal {
namespace {

constexpr const char* functionName = "mailFtsSnippetWanted";

// The window's bound: a step of the date index costs a fraction of a
// microsecond, so a few thousand rows cost less than a frequent word's query.
constexpr std::int64_t windowBase = 4096;
constexpr std::int64_t windowPerHit = 8;

void answer(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* choice = *static_cast<SnippetChoice* const*>(sqlite3_user_data(context));
    try {
        sqlite3_result_int(context, choice && choice->wanted(sqlite3_value_int64(arguments[0])) ? 1 : 0);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

} // namespace

void SnippetChoice::registerFunction(SQLite::Database& connection, SnippetChoice** current) {
    // Not deterministic: the answer depends on the matches met before.
    const int result =
        sqlite3_create_function_v2(connection.getHandle(), functionName, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, current,
                                   answer, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) throw SQLite::Exception(connection.getHandle(), result);
}

SnippetChoice::SnippetChoice(SQLite::Database& connection, SnippetChoice*& current, std::int64_t limit, bool dateIndex)
    : connection(connection), current(current), limit(limit), dateIndex(dateIndex) {
    current = this;
}

SnippetChoice::~SnippetChoice() {
    current = nullptr;
}

bool SnippetChoice::wanted(std::int64_t docid) {
    bool yes = limit < 0;
    if (!yes && limit > 0) {
        if (static_cast<std::int64_t>(first.size()) < limit) {
            if (first.empty()) highestDocid = docid;
            first.push_back(docid);
            yes = true;
        } else {
            if (!rankOf) rankWindow(docid);
            const auto rank = rankOf->find(docid);
            yes = rank != rankOf->end() && offer(rank->second);
        }
    }
    if (yes) given.insert(docid);
    return yes;
}

// The first `limit` matches lay among the docids above `docid`; as many
// newest rows as hold twice that many matches at the same share. Only for a
// query of many matches, as the search walks the date index for them (5 ×
// matches² > limit × rows, the highest docid standing for the rows): where
// the matches are fewer, their query costs less than the walk, and running
// it once more for the snippets missing is the cheaper risk.
void SnippetChoice::rankWindow(std::int64_t docid) {
    rankOf.emplace();
    const auto passed = std::max<std::int64_t>(highestDocid - docid, limit);
    const auto rows = static_cast<double>(highestDocid);
    if (!dateIndex ||
        static_cast<double>(passed) * static_cast<double>(passed) >= 5.0 * static_cast<double>(limit) * rows)
        return;
    const auto size = std::min(2 * passed + limit, windowBase + windowPerHit * limit);
    try {
        SQLite::Statement walk(connection, "SELECT docid FROM mailFtsVirtualTable_content INDEXED BY "
                                           "idx_content_dateReceived ORDER BY c6dateReceived DESC, docid DESC LIMIT ?");
        walk.bind(1, size);
        rankOf->reserve(static_cast<std::size_t>(size));
        for (std::int64_t rank = 0; walk.executeStep(); ++rank) rankOf->emplace(walk.getColumn(0).getInt64(), rank);
    } catch (const std::exception&) {
        rankOf->clear();
        return;
    }
    for (const auto early : first)
        if (const auto rank = rankOf->find(early); rank != rankOf->end()) offer(rank->second);
}

bool SnippetChoice::offer(std::int64_t rank) {
    if (static_cast<std::int64_t>(best.size()) < limit) {
        best.push(rank);
        return true;
    }
    if (rank >= best.top()) return false;
    best.pop();
    best.push(rank);
    return true;
}

} // namespace trovix::mail::internal
