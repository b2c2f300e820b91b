// The search endpoint: how a request is read and checked, how it becomes
// search parameters, how hits become result items, and the search itself
// over folders indexed by the real engine plus mail hits from the
// application: ranking with its tie-breaks, the window, the flags, the
// sources, path matches and documents under nested folders.
#include "IndexedFolders.hpp"

#include "TestSupport/TimeZone.hpp"
#include "Trovix/api/documents/DocumentHandler.hpp"
#include "Trovix/api/documents/FolderHandler.hpp"
#include "Trovix/api/documents/ProcessingHandler.hpp"
#include "Trovix/api/documents/SearchHandler.hpp"
#include "Trovix/api/documents/SearchRequest.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <tuple>
#include <ctime>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace trovix::api {
namespace {

using testing::apiRequest;
using testing::errorMessage;
using testing::jsonOf;

// Takes seconds since the Unix epoch, so the dates below are UTC instants whatever zone the
// machine runs in: 1709647629 is 2024-03-05T14:07:09Z.
platform::WallTime at(std::int64_t seconds) { return platform::WallTime(std::chrono::seconds(seconds)); }

using testsupport::TimeZone;

// No folder is listed or indexed here, so a request that passes the checks on its own fields and
// names no folder ends at "No search folders available". That message therefore shows that the
// earlier checks let the request through.
TEST(SearchRequestTest, aRequestIsCheckedBeforeAnythingIsSearched) {
    testing::IndexedFolders engine;
    const SearchHandler handler{engine.context()};
    struct RequestCase {
        // Nullopt stands for a request without a body, which gets another message than a body of
        // the wrong JSON type.
        std::optional<std::string> body;
        std::string message;
    };
    // The minimum length counts characters, not bytes: "a b" has three with its space and passes,
    // while the two umlauts take four bytes in UTF-8 and still fail. A null `limit` or
    // `source_types` counts as absent, but a null `query` is a type error. The cases that name
    // "/x" get past the folder check and so reach the checks on negative numbers and on excluded
    // terms. A search of mail alone needs folders too.
    const std::vector<RequestCase> cases{
        {std::nullopt, "Missing JSON body"},
        {"[]", "Invalid JSON body: the body must be an object, but is an array."},
        {R"({"query":"ab"})", "Query must be at least 3 characters"},
        {R"({"query":"a b"})", "No search folders available"},
        {R"({"query":"\u00e4\u00f6"})", "Query must be at least 3 characters"},
        {R"({"query":null})", "Invalid JSON body: field `query` must be a string, but is null."},
        {R"({"query":"abc","fuzzy":"yes"})", "Invalid JSON body: field `fuzzy` must be a boolean, but is a string."},
        {R"({"query":"abc","date_filter":{"from":"2024-01-01"}})", "Invalid JSON body: missing field `date_filter.field`."},
        {R"({"query":"abc","limit":null,"source_types":null})", "No search folders available"},
        {R"({"query":"abc","folders":["/x"],"offset":-1})", "`limit` and `offset` must not be negative"},
        {R"({"query":"rechnung -ab","folders":["/x"]})", "Excluded terms need at least 3 characters: -ab"},
        {R"({"query":"report","source_types":["apple_mail"]})", "No search folders available"},
    };
    for (const auto& c : cases) {
        const auto response = handler.search(apiRequest({}, {}, c.body));
        EXPECT_EQ(response.statusCode, 400) << c.body.value_or("(none)");
        EXPECT_EQ(errorMessage(response), c.message) << c.body.value_or("(none)");
    }
}

TEST(SearchRequestTest, theRequestBecomesSearchParameters) {
    struct OrderCase {
        std::optional<std::string> text;
        SortOrders order;
    };
    // Case does not matter in an order's name, but spelling does: "NAME_DESC" is known, while
    // "name-desc" with a hyphen falls back to newest first, as a missing order does. An unknown
    // order is no error.
    for (const auto& c : std::vector<OrderCase>{{std::nullopt, SortOrders::new2Old},
                                                {"NAME_DESC", SortOrders::z2a},
                                                {"name-desc", SortOrders::new2Old},
                                                {"Oldest", SortOrders::old2New},
                                                {"added", SortOrders::recentlyAdded},
                                                {"relevance", SortOrders::relevance}})
        EXPECT_EQ(searchSortOrder(c.text), c.order) << c.text.value_or("(none)");

    {
        // The zone object lives only as long as this block, which keeps the New York setting to
        // the three date checks.
        TimeZone westOfUtc("America/New_York");
        // Midnight UTC of 31 January is still 30 January in New York.
        EXPECT_EQ(searchEndDate("2024-01-31"), at(1706677199)); // 2024-01-30T23:59:59-05:00
        // The start is midnight UTC itself and is not moved to a local day: 1706659200 is
        // 2024-01-31T00:00:00Z, 17999 seconds before the end expected above.
        EXPECT_EQ(searchStartDate("2024-01-31"), at(1706659200));
        // A date in another form than year-month-day gives no limit instead of an exception.
        EXPECT_EQ(searchEndDate("31.01.2024"), std::nullopt);
    }

    auto request = SearchRequest::decode(
        R"({"query":"rechnung","exact_phrase":true,"date_filter":{"field":"modified","from":"2024-01-01"}})");
    auto parameters = searchParameters(request, {"/a"}, SortOrders::relevance);
    // Relevance is not passed on as such: the parameters carry newest first in its place, so code
    // that needs to know about relevance must look at the order itself and not at the parameters.
    EXPECT_EQ(parameters.sortOrder, SortOrders::new2Old);
    EXPECT_EQ(parameters.dateSearchParameter, DateSearchParameters::modificationDate);
    // 1704067200 is 2024-01-01T00:00:00Z. The filter has no "to", so the end below stays open.
    EXPECT_EQ(parameters.startDate, at(1704067200));
    EXPECT_EQ(parameters.endDate, std::nullopt);
    EXPECT_TRUE(parameters.searchWithQuotes);
    // Unlike the sort order, the field name is compared with its case. "Modified" is not
    // "modified", and a name that is not recognised widens the filter to all three dates instead
    // of rejecting the request.
    request.dateFilter->field = "Modified";
    EXPECT_EQ(searchParameters(request, {"/a"}, SortOrders::a2z).dateSearchParameter,
              (DateSearchParameters{DateSearchParameters::creationDate, DateSearchParameters::modificationDate,
                                    DateSearchParameters::contentCreated}));
}

TEST(SearchRequestTest, hitsBecomeResultItemsWithTheirNullsAndMailKeys) {
    // Passes its arguments on unchanged, so one helper reaches both forms of the function: the
    // document with its page count and hit pages, and the mail hit alone. The function appends to
    // the string it is given, hence a fresh one for each call.
    const auto itemOf = [](const auto&... arguments) {
        std::string out;
        appendSearchResultItem(out, arguments...);
        return out;
    };
    // Only some fields are set, to show what the rest become: the missing creation date, snippet,
    // page count and pages are null, while the match count is 1. The hash is written as a string,
    // and the file type is the extension in lower case.
    storage::FtsSearchResult document;
    document.combinedHash = 42;
    document.urlPath = "/a/Bericht.PDF";
    document.fileName = "Bericht.PDF";
    document.modificationDate = at(1709647629);
    EXPECT_EQ(itemOf(document, std::nullopt, std::nullopt),
              R"({"id":"42","file_path":"/a/Bericht.PDF","file_name":"Bericht.PDF","file_type":"pdf","snippet":null,)"
              R"("created_at":null,"modified_at":"2024-03-05T14:07:09Z","page_count":null,"pages":null,)"
              R"("match_count":1,"source_type":"filesystem","external_id":"/a/Bericht.PDF"})");
    document.snippet = "...die \x02Rechnung\x03 vom \"M\xc3\xa4rz\"";
    document.creationDate = at(1709647000);
    document.matchCount = 4;
    // Escapes are not processed in a raw string, so the umlaut's bytes stand in an ordinary
    // literal between two raw ones. The creation date lies 629 seconds before the modification
    // date, hence 13:56:40 against 14:07:09.
    EXPECT_EQ(itemOf(document, std::optional<std::int64_t>(12), std::optional<std::vector<std::int64_t>>({2, 9})),
              R"({"id":"42","file_path":"/a/Bericht.PDF","file_name":"Bericht.PDF","file_type":"pdf",)"
              R"("snippet":"...die \u0002Rechnung\u0003 vom \"M)" "\xc3\xa4" R"(rz\"","created_at":"2024-03-05T13:56:40Z",)"
              R"("modified_at":"2024-03-05T14:07:09Z","page_count":12,"pages":[2,9],)"
              R"("match_count":4,"source_type":"filesystem","external_id":"/a/Bericht.PDF"})");

    ApiMailHit mail;
    mail.externalId = "<m1@example.org>";
    mail.sender = "anna@example.org";
    // An empty subject is replaced only in `file_name`; `mail_subject` keeps it empty.
    mail.subject = "";
    // The raw strings need the delimiter x because the text "(no subject)" is followed by a quote,
    // and a bracket with a quote would end a plain raw string. A mail without a date has an empty
    // `modified_at`, not null, and its external id also serves as id and path.
    EXPECT_EQ(itemOf(mail),
              R"x({"id":"<m1@example.org>","file_path":"<m1@example.org>","file_name":"(no subject)",)x"
              R"x("file_type":"eml","snippet":null,"created_at":null,"modified_at":"","page_count":null,"pages":null,)x"
              R"x("match_count":1,"source_type":"apple_mail","external_id":"<m1@example.org>","mail_subject":"",)x"
              R"x("mail_sender":"anna@example.org"})x");
}

// Sets up one listed folder with four documents and two mails. Three documents hold "Gartenzaun",
// once, twice and three times; b.txt and C.txt share a date, so that their order depends on the
// tie-break. The fourth, in a sub-folder, has none of the word and is found only by its own text
// or by its path.
class SearchEndpointTest : public ::testing::Test {
protected:
    SearchEndpointTest() {
        const std::vector<std::tuple<std::string, std::string, std::int64_t>> files{
            {"a.txt", "Gartenzaun streichen und Gartenzaun reparieren", 1700000000},
            {"b.txt", "Gartenzaun Angebot", 1710000000},
            {"C.txt", "Gartenzaun Gartenzaun Gartenzaun Rechnung", 1710000000},
            {"Unter/d.txt", "Kaffeemaschine Reparatur", 1705000000},
        };
        for (const auto& [name, text, modified] : files) {
            testing::writeText(belege / name, text);
            // The date is set after the writing, which would change it, and before the indexing
            // below, so that the index records the chosen date.
            ula::setFileModificationDate(belege / name, at(modified));
        }
        engine.index(belege);
        // Requests that name no folders search the listed ones, so without this the tests that
        // leave out `folders` would be answered with an error.
        engine.showInSidebar({belege});

        // This mail is later than every document. The other has neither date nor subject, so it
        // ranks as the oldest hit and appears as "(no subject)".
        ApiMailHit newest;
        newest.externalId = "<neu@example.org>";
        newest.subject = "Gartenzaun Termin";
        newest.dateReceived = at(1720000000);
        ApiMailHit undated;
        undated.externalId = "<alt@example.org>";
        engine.host->mail = {newest, undated};
    }

    /// The file names of the results, and the total.
    std::pair<std::vector<std::string>, std::int64_t> names(const Json& request) {
        // A status other than 200 is reported with the body, but the helper goes on to read it.
        // The total is taken from the reply and not counted, since a window may hold fewer items
        // than were found.
        const auto response = handler.search(apiRequest({}, {}, request.dump()));
        EXPECT_EQ(response.statusCode, 200) << response.body.value_or("");
        std::vector<std::string> found;
        const auto body = jsonOf(response);
        for (const auto& item : body["results"]) found.push_back(item["file_name"]);
        return {found, body["total_count"]};
    }

    // Members are initialised in the order they are declared, and both the handler and the path
    // are made from the engine, so it must stay first.
    testing::IndexedFolders engine;
    SearchHandler handler{engine.context()};
    fs::path belege = engine.home.home() / "Belege";
};

TEST_F(SearchEndpointTest, hitsAreRankedWithTheirTieBreaksAndCutToTheWindow) {
    using Names = std::vector<std::string>;
    // The name under which the newest mail appears in the results, which is its subject.
    const std::string mailless = "Gartenzaun Termin";
    struct RankCase {
        Json request;
        Names names;
        std::int64_t total;
    };
    // With equal dates the name decides, ignoring case: b.txt comes before C.txt, though by bytes
    // the capital would be first. Names stay ascending among ties under "oldest" too. Relevance
    // goes by match count: C.txt 3, a.txt 2, b.txt 1. The window never changes the total, which is
    // 5 even for limit 0 or an offset past the end. Source names are compared with their case, so
    // "APPLE_MAIL" selects nothing, as an empty list does; neither is an error.
    const std::vector<RankCase> cases{
        {{{"query", "gartenzaun"}}, {mailless, "b.txt", "C.txt", "a.txt", "(no subject)"}, 5},
        {{{"query", "gartenzaun"}, {"sort_order", "oldest"}}, {"(no subject)", "a.txt", "b.txt", "C.txt", mailless}, 5},
        {{{"query", "gartenzaun"}, {"sort_order", "a2z"}}, {"(no subject)", "a.txt", "b.txt", "C.txt", mailless}, 5},
        {{{"query", "gartenzaun"}, {"sort_order", "z2a"}, {"source_types", {"filesystem"}}}, {"C.txt", "b.txt", "a.txt"}, 3},
        {{{"query", "gartenzaun"}, {"sort_order", "relevance"}, {"source_types", {"filesystem"}}},
         {"C.txt", "a.txt", "b.txt"}, 3},
        {{{"query", "gartenzaun"}, {"offset", 1}, {"limit", 2}}, {"b.txt", "C.txt"}, 5},
        {{{"query", "gartenzaun"}, {"limit", 0}}, {}, 5},
        {{{"query", "gartenzaun"}, {"offset", 9}}, {}, 5},
        {{{"query", "gartenzaun"}, {"source_types", {"apple_mail"}}}, {mailless, "(no subject)"}, 2},
        {{{"query", "gartenzaun"}, {"source_types", {"APPLE_MAIL"}}}, {}, 0},
        {{{"query", "gartenzaun"}, {"source_types", Json::array()}}, {}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.request), std::pair(c.names, c.total)) << c.request.dump();
    // Stops the test here if mail was never asked, because back() on an empty container is
    // undefined.
    ASSERT_FALSE(engine.host->mailQueries.empty());
    EXPECT_EQ(engine.host->mailQueries.back(), std::pair(std::string("gartenzaun"), std::int64_t{500}));
}

TEST_F(SearchEndpointTest, theFlagsDecideSnippetsCountsAndPages) {
    // Query, source and order are set last and win over the caller's, so only flags and window can
    // vary. Name descending puts C.txt first when no offset is given. The item is returned by
    // value and so outlives the parsed reply.
    const auto search = [&](const Json& request) {
        Json body = request;
        body["query"] = "gartenzaun";
        body["source_types"] = {"filesystem"};
        body["sort_order"] = "z2a";
        return jsonOf(handler.search(apiRequest({}, {}, body.dump())))["results"][0];
    };
    const auto full = search(Json::object());
    EXPECT_EQ(full["file_name"], "C.txt");
    EXPECT_EQ(full["match_count"], 3);
    // The search is by exact bytes, so it also shows that the snippet has the word in lower case
    // although the document writes it with a capital.
    EXPECT_NE(full["snippet"].get<std::string>().find("gartenzaun"), std::string::npos);
    EXPECT_EQ(full["pages"], Json::array({1}));
    EXPECT_EQ(full["page_count"], 1);

    const auto bare = search({{"include_snippets", false}, {"include_match_count", false}, {"include_pages", false}});
    EXPECT_EQ(bare["snippet"], nullptr);
    // A match count that was not asked for becomes 1, not null. Snippet and pages do become null,
    // and the page count stays, as no flag here governs it.
    EXPECT_EQ(bare["match_count"], 1);
    EXPECT_EQ(bare["pages"], nullptr);
    EXPECT_EQ(bare["page_count"], 1);

    // A hit further down the list gets the same snippet when its page is asked for.
    const auto whole = jsonOf(handler.search(apiRequest(
        {}, {}, Json{{"query", "gartenzaun"}, {"source_types", {"filesystem"}}, {"sort_order", "z2a"}}.dump())));
    // Asks for each hit again as a window of one. A snippet made only for hits near the top, or
    // assigned by place in the window, would differ from the one in the whole list.
    for (std::size_t offset = 0; offset < whole["results"].size(); ++offset) {
        const auto paged = search({{"offset", offset}, {"limit", 1}});
        EXPECT_EQ(paged["file_name"], whole["results"][offset]["file_name"]);
        EXPECT_EQ(paged["snippet"], whole["results"][offset]["snippet"]) << offset;
    }
}

// The reply is written as text; it must be byte for byte what the compact
// dump of its value gives, document and mail items, escaped snippets and hit
// pages included.
TEST_F(SearchEndpointTest, theReplyIsTheCompactDumpOfItsValue) {
    // The first mail has the latest date and so becomes result 0. Its snippet holds a quote and a
    // tab, which both need escaping.
    engine.host->mail[0].snippet = "Termin \"Gartenzaun\"\tam Montag";
    const auto response = handler.search(apiRequest({}, {}, Json{{"query", "gartenzaun"}}.dump()));
    ASSERT_EQ(response.statusCode, 200);
    EXPECT_TRUE(response.headers.empty());
    const std::string& text = response.body.value();
    // The ordered variant keeps the keys as they stand in the text. The plain one sorts them, and
    // its dump could not match byte for byte.
    const auto reply = nlohmann::ordered_json::parse(text);
    // Indent -1 means no line breaks or padding, false leaves characters beyond ASCII unescaped,
    // and `replace` puts a replacement character for invalid UTF-8 where the default would throw.
    EXPECT_EQ(text, reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    // Also checks that a whole answer has no `incomplete` key at all.
    EXPECT_EQ(keys, (std::vector<std::string>{"results", "total_count", "query", "duration_ms"}));
    ASSERT_EQ(reply["results"].size(), 5u);
    EXPECT_EQ(reply["results"][0]["snippet"], "Termin \"Gartenzaun\"\tam Montag");
    EXPECT_EQ(reply["results"][1]["pages"], Json::array({1}));
}

TEST_F(SearchEndpointTest, aPathFindsItsDocumentsAndNestedFoldersCountOnce) {
    // Registers the sub-folder as a folder of its own, so that d.txt is now held by two indexes.
    engine.index(belege / "Unter");
    // The second folder is sent with a slash at its end and must still be recognised as the
    // registered one.
    const auto search = [&](const std::string& query) {
        return jsonOf(handler.search(apiRequest(
            {}, {},
            Json{{"query", query},
                 {"folders", {belege.string(), (belege / "Unter").string() + "/"}},
                 {"source_types", {"filesystem"}}}
                .dump())));
    };
    // "elege" is no word of any text, only a piece of the folder's path.
    const auto byPath = search("elege");
    // All four documents lie below "Belege" and so match by path; d.txt is found through both
    // folders and counts once.
    ASSERT_EQ(byPath["total_count"], 4) << byPath.dump();
    for (const auto& hit : byPath["results"]) {
        EXPECT_EQ(hit["snippet"], nullptr);
        EXPECT_EQ(hit["match_count"], 1);
        // Pages were asked for but a path match has none, so the list is empty. Null is kept for
        // pages that were not asked for.
        EXPECT_EQ(hit["pages"], Json::array());
    }
    EXPECT_EQ(byPath["query"], "elege");

    // The document under both registered folders is listed once.
    const auto nested = search("kaffeemaschine");
    EXPECT_EQ(nested["total_count"], 1) << nested.dump();
}

// After a start the catalogue fills as the first scan walks the folder; a
// search meanwhile answers what the index holds (here: no scan registers
// anything). A folder still opening makes an answer incomplete, or, when
// nothing else answers, a 503 to try again.
TEST_F(SearchEndpointTest, aStartedFolderAnswersItsWholeIndexAndOpeningOnesSaySo) {
    const auto search = [&](const Json& request) { return handler.search(apiRequest({}, {}, request.dump())); };
    const Json byText{{"query", "gartenzaun"}, {"source_types", {"filesystem"}}};
    const Json byPath{{"query", "elege"}, {"source_types", {"filesystem"}}};
    // Taken while the catalogue is still filled, as the measure for the answers after the restart.
    const auto settled = std::pair(jsonOf(search(byText))["results"], jsonOf(search(byPath))["results"]);
    ASSERT_EQ(settled.first.size(), 3u);
    ASSERT_EQ(settled.second.size(), 4u);

    engine.registry->unregisterBalancedDataManager(belege.string());
    // With an empty first scan, adding the folder again registers no documents. It must be set
    // before the folder is added, or a scan could fill the catalogue.
    engine.registry->setFirstScan({});
    engine.registry->addBalancedDataManager(belege, indexing::RootFolderTypes::searchableFolder, nullptr);
    // Without an empty catalogue the comparisons below would not show that the index alone can
    // answer, by text as well as by path.
    ASSERT_TRUE(engine.registry->manager(belege)->pimItemsDict().allCombinedHashes().empty());
    const auto started = std::pair(search(byText), search(byPath));
    EXPECT_EQ(jsonOf(started.first)["results"], settled.first);
    EXPECT_EQ(jsonOf(started.second)["results"], settled.second);
    EXPECT_FALSE(jsonOf(started.first).contains("incomplete"));

    const fs::path opening = engine.home.home() / "Archiv";
    // Marks a folder as opening without ever registering it.
    engine.registry->expectFolders({opening});
    Json both = byText;
    both["folders"] = {belege.string(), opening.string()};
    const auto partial = jsonOf(search(both));
    EXPECT_EQ(partial["results"], settled.first);
    EXPECT_EQ(partial["incomplete"], true);
    Json alone = byText;
    alone["folders"] = {opening.string()};
    // With the ready folder left out nothing can answer, so the same opening folder now leads to a
    // 503 and not to a partial result.
    const auto notYet = search(alone);
    EXPECT_EQ(notYet.statusCode, 503);
    EXPECT_EQ(notYet.headers.at("Retry-After"), "1");
    EXPECT_EQ(jsonOf(notYet)["error"]["code"], "service_unavailable");

    engine.registry->forgetExpectedFolders();
    const auto unknown = search(alone);
    // Once the folder is no longer expected it is merely unknown, and that is a normal, complete
    // answer.
    EXPECT_EQ(unknown.statusCode, 200);
    EXPECT_FALSE(jsonOf(unknown).contains("incomplete"));
}

// Until the start-up has registered the recorded folders, the application's
// folder list is not known: a search of it, the list, a folder and a
// document say "not yet" (503 with Retry-After), never "none" or "not
// found"; so does a document while a folder is still opening.
TEST_F(SearchEndpointTest, untilTheRecordedFoldersAreRegisteredNoAnswerSaysThereIsNothing) {
    const FolderHandler folders{engine.context()};
    const DocumentHandler documents{engine.context()};
    // The result is dereferenced without a check, so b.txt must be in the catalogue at this point,
    // which the fixture's indexing ensures.
    const std::string id =
        std::to_string(engine.registry->manager(belege)->itemForUrl((belege / "b.txt").string())->combinedHash());
    const std::string folderId = testing::folderIdOf(belege);
    // Sends all requests anew on each call, so the same eight can be compared in both states.
    // Their order matters: the list of settled statuses further down is matched by position.
    const auto answers = [&] {
        return std::vector<ApiResponse>{
            handler.search(apiRequest({}, {}, Json{{"query", "gartenzaun"}}.dump())),
            handler.search(apiRequest({}, {}, Json{{"query", "gartenzaun"}, {"source_types", {"apple_mail"}}}.dump())),
            handler.search(apiRequest({}, {}, Json{{"query", "gartenzaun"}, {"folders", {"/nirgends"}}}.dump())),
            folders.listFolders(),
            folders.folderStats(apiRequest({{"id", folderId}})),
            documents.metadata(apiRequest({{"id", "4711"}})),
            handler.documentText(apiRequest({{"id", "4711"}})),
            documents.documentByPath(apiRequest({}, {{"path", "/nirgends/x.txt"}})),
        };
    };
    // Together with the empty list below this is the state during start-up. The folder itself
    // stays registered with the engine, which is why a request that names it can still be
    // answered.
    engine.host->restoring = true;
    engine.showInSidebar({});
    for (const auto& answer : answers()) {
        EXPECT_EQ(answer.statusCode, 503) << answer.body.value_or("");
        EXPECT_EQ(answer.headers.at("Retry-After"), "1");
        EXPECT_EQ(jsonOf(answer)["error"]["code"], "service_unavailable");
    }
    EXPECT_EQ(ProcessingHandler{engine.context()}.rescanFolder(apiRequest({{"id", folderId}})).statusCode, 503);
    // A folder named in the request and registered answers as ever.
    const auto named = jsonOf(
        handler.search(apiRequest({}, {}, Json{{"query", "gartenzaun"}, {"folders", {belege.string()}}}.dump())));
    // Three documents and two mails: naming a registered folder makes the unknown list irrelevant,
    // for the mail hits as well.
    EXPECT_EQ(named["total_count"], 5);
    EXPECT_EQ(documents.metadata(apiRequest({{"id", id}})).statusCode, 200);

    // Registered, listed: the answers are whole again; a document not found
    // waits for a folder that is still opening.
    engine.host->restoring = false;
    engine.showInSidebar({belege});
    engine.registry->expectFolders({engine.home.home() / "Archiv"});
    // The opening folder is not in the application's list, so a search of that list does not wait
    // for it.
    EXPECT_EQ(jsonOf(handler.search(apiRequest({}, {}, Json{{"query", "gartenzaun"}}.dump())))["total_count"], 5);
    EXPECT_EQ(jsonOf(folders.listFolders())["folders"].size(), 1u);
    // The unknown id could belong to the folder still opening, so "not found" would be premature;
    // after the folder is forgotten the same request gives 404.
    EXPECT_EQ(documents.metadata(apiRequest({{"id", "4711"}})).statusCode, 503);
    engine.registry->forgetExpectedFolders();
    // The five searches and folder requests succeed, even the search of an unknown folder, and the
    // three requests for an unknown document are not found.
    const std::vector<int> settled{200, 200, 200, 200, 200, 404, 404, 404};
    std::vector<int> statuses;
    for (const auto& answer : answers()) statuses.push_back(answer.statusCode);
    EXPECT_EQ(statuses, settled);
}

} // namespace
// Two folders of documents over all shards, with equal dates, equal names
// (in other case, in sub-folders) and equal match counts: every window of
// every order holds the hits a full sort of all hits puts there, and each
// hit keeps its match count in any window.
TEST(SearchWindowTest, everyWindowIsTheSliceOfAFullSort) {
    testing::IndexedFolders engine;
    const SearchHandler handler{engine.context()};
    std::vector<fs::path> folders{engine.home.home() / "Ablage", engine.home.home() / "Archiv"};
    for (std::size_t f = 0; f < folders.size(); ++f)
        for (int i = 0; i < 24; ++i) {
            // Names repeat in other case: i = 0 gives "Brief0.txt" and i = 4 gives "brief0.txt".
            // The sub-folder changes every four files and the number runs through 0 to 3 within
            // it, so two files never share a path, not even on a file system that ignores case.
            const std::string name = (i % 3 == 0 ? "Brief" : i % 3 == 1 ? "brief" : "Akte") + std::to_string(i % 4) +
                                     ".txt";
            const fs::path file = folders[f] / ("t" + std::to_string(i / 4)) / name;
            std::string text = "Notiz";
            // Writes the word one to three times, at least once for each file, so all 48 documents
            // are hits. For i = 2 in the first folder it is three times, in the second once.
            for (int n = 0; n <= (i + static_cast<int>(f)) % 3; ++n) text += " Gartenzaun";
            testing::writeText(file, text);
            // Spreads the files over four days, so dates tie often. For i = 1 in the first folder,
            // 7 % 4 puts the file three days after the base date.
            ula::setFileModificationDate(file, at(1700000000 + 86400 * ((i * 7 + static_cast<int>(f)) % 4)));
        }
    for (const auto& folder : folders) engine.index(folder);

    struct Key {
        std::string id, name, modified;
        std::int64_t count;
    };
    // The name is put in lower case because the ranking ignores case. The dates can stay text: in
    // the fixed-width UTC form, order as text is order in time.
    const auto keysOf = [&](const std::string& order, std::int64_t offset, std::int64_t limit) {
        const Json request{{"query", "gartenzaun"},  {"folders", {folders[0].string(), folders[1].string()}},
                           {"sort_order", order},    {"offset", offset},
                           {"limit", limit},         {"source_types", {"filesystem"}},
                           {"include_pages", false}, {"include_snippets", false}};
        const auto body = jsonOf(handler.search(apiRequest({}, {}, request.dump())));
        std::vector<Key> keys;
        for (const auto& item : body["results"])
            keys.push_back({item["id"], ula::lowercased(item["file_name"].get<std::string>()), item["modified_at"],
                            item["match_count"]});
        return std::pair(keys, body["total_count"].get<std::int64_t>());
    };
    // Each function tells whether a comes before b. A field with a and b exchanged between the two
    // sides sorts descending, so "newest" has later dates first but names ascending.
    const std::map<std::string, std::function<bool(const Key&, const Key&)>> orders{
        {"newest", [](const Key& a, const Key& b) { return std::tie(b.modified, a.name) < std::tie(a.modified, b.name); }},
        {"oldest", [](const Key& a, const Key& b) { return std::tie(a.modified, a.name) < std::tie(b.modified, b.name); }},
        {"name_asc", [](const Key& a, const Key& b) { return a.name < b.name; }},
        {"name_desc", [](const Key& a, const Key& b) { return b.name < a.name; }},
        {"relevance",
         [](const Key& a, const Key& b) {
             // Higher counts come first, then later dates, and only the name is ascending.
             return std::tie(b.count, b.modified, a.name) < std::tie(a.count, a.modified, b.name);
         }},
    };
    // The sort key without the document: what a window must hold at each place.
    const auto sortKeys = [](const std::vector<Key>& keys, const std::string& order) {
        // Blanks the fields an order does not rank by. Hits that tie completely may change places
        // between requests, so comparing ids, or a date under a name order, would fail without a
        // wrong ranking.
        std::vector<std::tuple<std::string, std::string, std::int64_t>> result;
        for (const auto& key : keys)
            result.emplace_back(key.name, order == "name_asc" || order == "name_desc" ? "" : key.modified,
                                order == "relevance" ? key.count : 0);
        return result;
    };
    for (const auto& [order, before] : orders) {
        const auto [all, total] = keysOf(order, 0, 500);
        ASSERT_EQ(total, 48) << order;
        ASSERT_EQ(all.size(), 48u) << order;
        // Ties pass in either order; only a hit that belongs before its predecessor fails.
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), before)) << order;
        std::map<std::string, std::int64_t> countOf;
        for (const auto& key : all) countOf[key.id] = key.count;
        // As many ids as hits means no document is listed twice, so the counts can be looked up by
        // id.
        ASSERT_EQ(countOf.size(), 48u) << order;
        for (const auto& [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {0, 1}, {0, 7}, {5, 9}, {13, 4}, {40, 10}, {47, 3}}) {
            const auto [window, windowTotal] = keysOf(order, offset, limit);
            EXPECT_EQ(windowTotal, 48);
            // The window 40+10 would end at 50 and is cut to 48, leaving eight hits; 47+3 leaves
            // one. The offsets all lie below 48, which keeps the iterators in range.
            const auto end = std::min<std::size_t>(all.size(), static_cast<std::size_t>(offset + limit));
            const std::vector<Key> slice(all.begin() + offset, all.begin() + static_cast<std::ptrdiff_t>(end));
            EXPECT_EQ(sortKeys(window, order), sortKeys(slice, order)) << order << " " << offset << "+" << limit;
            // The ids may differ from the slice among ties, so each count is compared with that of
            // the same document in the full list and not by place.
            for (const auto& key : window) EXPECT_EQ(key.count, countOf.at(key.id)) << order << " " << key.id;
        }
    }
}

} // namespace trovix::api
