#pragma once
// The identifier test of the setup's identifier page: does the first page of
// a sample document show every token of one identifier?
//
// The sample is read as a PDF through the processing module's page reader:
// the first page's text comes from its text layer where that is usable, else
// from recognition (SlimOcr) of the rendered page. Later pages are never
// looked at. The answer is aiContextCheck's: (true, none) when every token was
// found; (false, the folded token that was missing); (false, none) when the
// identifier has fewer than 5 characters, the file is no readable PDF (an
// image, a text file), it has no page, recognition failed, or the page's text
// has fewer than 100 characters.
//
// Blocks for the whole reading and recognition: call it off the main thread.
// Any thread; nothing is written and the sample is not remembered.

#include "Trovix/aifolders/AiFolderProcessingHelpers.hpp"

#include <filesystem>
#include <string_view>

namespace trovix::models::aifolders {

trovix::aifolders::AiContextCheckResult recognizeInvoiceIdentifier(std::string_view identifierText,
                                                           const std::filesystem::path& sample);

} // namespace trovix::models::aifolders
