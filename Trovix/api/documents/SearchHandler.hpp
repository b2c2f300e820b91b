#pragma once
// POST /api/v1/search and GET /api/v1/documents/:id/text.
//
// search: the request (SearchRequest.hpp) is checked, then every chosen
// folder is searched at once through its data manager's full-text search
// (at most 250 rows per shard), narrowed to the documents the folder still
// holds and joined by the documents whose path contains the query text; a
// document found through two nested folders counts once, for the folder
// that answered first. Mail hits (at most 500) follow. One stable sort by
// the ranking rule the result list shares (search::rankedBefore, HitMerge.hpp):
//   a2z / z2a        name (lower-cased, composed, by scalar values)
//   newest, added    date descending, then name ascending
//   oldest           date ascending, then name ascending
//   relevance        match count descending, then date descending, then name
// where a document's date is its modification date (recently added: its
// indexing date, else the later of modification and creation) and a mail's
// its received date, else its sent date, else the distant past. The window
// (offset, limit) is cut, and only its documents get page counts and the
// pages holding the terms, snippets and match counts (every hit has its match
// count under the relevance order, which ranks by it). Answer
// {"results","total_count","query","duration_ms"}, followed by
// "incomplete": true when a chosen folder is still opening (the start-up
// loads its index), or a shard of its index can't be read (a write-ahead
// log without its index in a data folder that can't be written), and its
// hits are missing, or a chosen folder can't be searched (another folder or
// a link took its place); when nothing at all was found because of such a
// folder, the answer is 503 with Retry-After instead (409 for a folder that
// was replaced). A search of the application's folders (no `folders` in the
// request) before the start-up has registered the recorded folders answers
// 503 too: which folders those are is not known yet.
// None is ever an empty or partial answer given as complete.
//
// text: the document's pages (DocumentPageTexts.hpp: its stored OCR lines
// with original spellings where every line kept one, else the PDF's text
// layer, else the folded text; a text document's own characters):
// {"id","file_path","file_name","pages":[{"page","text"}],"page_count",
// "text_form"}; `page` (1-based) selects one page.
//
// Stateless; any thread; several searches run at once.

#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

namespace trovix::api {

struct SearchHandler {
    DocumentApiContext context;

    ApiResponse search(const ApiRequest& request) const;
    ApiResponse documentText(const ApiRequest& request) const;
};

} // namespace trovix::api
