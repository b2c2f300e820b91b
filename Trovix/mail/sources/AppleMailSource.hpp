#pragma once
// AppleMailSource — the indexing source over the Mail folder: it reads Mail's
// catalogue ("V10/MailData/Envelope Index", EnvelopeIndexReader) page by page
// in ascending rowid order and offers every row as an item whose extractor
// reads the message file (located with a shared EmlxLocator) only when run.
//
// Two streams:
//   forward   itemsSince(cursor): pages of 500 rows above the cursor, each page
//             through a newly opened reader, until a page comes back short.
//             The locator walks the Mail root (if it never did) before the
//             first page's files are located. Failures (reader opens and
//             queries that failed all their attempts) count in a row up to
//             30, reset by each full page: a reader that doesn't open is
//             tried again after 1 s; a query that fails skips the 500 rowids
//             after the cursor. The stream reports exactly one end through
//             streamEndReporter, the reason followed by the cursor:
//             "ended-caught-up rowid>N", "ended-error-cap rowid>N",
//             "ended-error-cap-reader rowid>N", or "ended-cancelled rowid>N"
//             when the stream was dropped while its producer ran.
//   catch-up  itemsForRowids(list): the rows of the given rowids, in chunks of
//             200 through one reader; the locator walks first if due. A
//             reader that doesn't open or a chunk that fails all its attempts
//             is logged and counted through catchupFailureReporter; the other
//             chunks still come.
// Every query is tried up to 8 times, after pauses of 200, 500, 1500, 3000,
// 6000, 12000 and 30000 ms. Pauses go through the shared scheduler (tests
// step them with the manual clock) and end early when the stream is dropped.
// Streams never fail; they end. Log lines start with "AppleMailSource".
//
// The owner sets the reporters before it starts a stream; a stream captures
// them, the catalogue path and the locator when it starts. Reporters run on
// the stream's producer thread. The source only reads the cursor setting
// "mailIndexLastSeenRowid" (as the default start) and never writes it.
//
// Items: externalId is the row's document id, else "trovix-internal:rowid=N";
// the title is the subject, else "(ohne Betreff)"; the media type is
// "message/rfc822". Making an item reads no file. The extractor (extract())
// never fails and may run on any thread, several at once.

#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/sources/IndexableSource.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trovix::mail {

class AppleMailSource final : public IndexableSource {
public:
    /// Rows per forward query, and rowids skipped after a failed query.
    static constexpr std::size_t batchSize = 500;
    /// Rowids per catch-up query.
    static constexpr std::size_t chunkSize = 200;
    /// Failures in a row after which a forward stream ends.
    static constexpr int failureCap = 30;
    /// Pause after a reader that failed to open.
    static constexpr std::chrono::milliseconds readerRetryPause{1000};
    /// Pauses after the 1st to 7th failed attempt of one query.
    static constexpr std::chrono::milliseconds queryRetryPauses[] = {
        std::chrono::milliseconds(200),  std::chrono::milliseconds(500),   std::chrono::milliseconds(1500),
        std::chrono::milliseconds(3000), std::chrono::milliseconds(6000),  std::chrono::milliseconds(12000),
        std::chrono::milliseconds(30000)};

    /// The user-settings key of the indexer's cursor.
    static constexpr const char* cursorKey = "mailIndexLastSeenRowid";
    /// The text that stands for an encrypted message, put before its summary
    /// (the dash is U+2014; 47 bytes in all).
    static constexpr const char* encryptedPlaceholder = "[verschluesselt \xE2\x80\x94 Inhalt nicht indexierbar]\n\n";
    /// At most this many bytes of a message body become text.
    static constexpr std::size_t bodyLimit = 5242880;
    /// The preview length the message file is parsed with.
    static constexpr std::size_t previewLength = 200000;

    struct Reporters {
        /// The end reason of a forward stream.
        std::function<void(const std::string& reason)> streamEnd;
        /// Each forward page: its number (from 1), its size and its last rowid.
        std::function<void(int batchNumber, int size, std::int64_t lastRowid)> batch;
        /// True before and false after a walk of the Mail root.
        std::function<void(bool scanning)> scan;
        /// A catch-up reader or chunk that failed.
        std::function<void()> catchupFailure;
    };

    /// Set these before starting a stream.
    Reporters reporters;

    /// A source over `mailRoot`, switched off. Does no input or output.
    AppleMailSource(std::filesystem::path mailRoot, std::shared_ptr<EmlxLocator> emlxLocator);

    const SourceID& id() const override { return identity; }
    /// "Apple Mail".
    const std::string& displayName() const override { return name; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
    /// True when the catalogue exists and may be read.
    bool isAvailable() const override;
    /// itemsSince(nothing).
    IndexableItemStream items() override;
    /// Opens the message with this Message-ID in the mail program through its
    /// "message:" link; false for an id without a link.
    bool open(const std::string& externalId) override;

    /// The forward stream from `start`, by default the stored cursor (0 when
    /// there is none).
    IndexableItemStream itemsSince(std::optional<std::int64_t> start);
    /// The catch-up stream of `rowids` (rows that no longer exist give nothing).
    IndexableItemStream itemsForRowids(std::vector<std::int64_t> rowids);

    const std::filesystem::path& mailRoot() const { return root; }
    const std::filesystem::path& envelopeIndexPath() const { return envelopeIndex; }

    /// The item of one catalogue row and its located message file, read
    /// only as a file of the Mail folder `mailRoot` (openMailFolderFile).
    static IndexableItem makeItem(const MailRecord& record, const std::optional<std::filesystem::path>& emlxUrl,
                                  const std::filesystem::path& mailRoot);
    /// The content of one message (see the extractor's rules in the .cpp).
    static ExtractedContent extract(const MailRecord& record, const std::optional<std::filesystem::path>& emlxUrl,
                                    const std::filesystem::path& mailRoot, const std::string& fallbackId);

private:
    const SourceID identity = SourceID::appleMailLocal();
    const std::string name = "Apple Mail";
    std::atomic<bool> enabled{false};
    const std::filesystem::path root;
    const std::filesystem::path envelopeIndex;
    const std::shared_ptr<EmlxLocator> locator;
};

/// An ISO 8601 internet date-time ("2023-03-08T20:26:40Z", or with an offset
/// "+01:00") as an instant; nothing for any other text.
std::optional<platform::WallTime> parseInternetDateTime(std::string_view text);
/// Seconds as the shortest decimal text that reads back as the same number,
/// with at least one digit after the point ("1678307200.0", "1.5").
std::string shortestSecondsText(double seconds);

} // namespace trovix::mail
