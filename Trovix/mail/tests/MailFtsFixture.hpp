#pragma once
// What the mail database tests share: a fresh home with a manual clock, the
// database file under it, a second connection of the test's own for checking
// the file with SQL, and short ways to build mails.

#include "Trovix/mail/MailFtsSqlite.hpp"

#include "TestSupport/TempHome.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace trovix::mail {

inline platform::WallTime secondsSince1970(double seconds) {
    return platform::WallTime(
        std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(seconds)));
}

inline MailFtsSqlite::UpsertItem mailItem(std::string externalId, std::string content, double received = 1.7e9,
                                          std::optional<std::string> subject = std::nullopt,
                                          std::optional<std::string> sender = std::nullopt) {
    MailFtsSqlite::UpsertItem item;
    item.externalId = std::move(externalId);
    item.subject = std::move(subject);
    item.sender = std::move(sender);
    item.mailbox = "imap://anna@mail.example/INBOX";
    item.dateSent = secondsSince1970(received - 60);
    item.dateReceived = secondsSince1970(received);
    item.content = std::move(content);
    return item;
}

inline MailAttachmentRef attachmentRef(std::string partId, std::optional<std::string> name,
                                       MailAttachmentRef::Source source = MailAttachmentRef::Source::inlineBody(),
                                       MailAttachmentKind kind = MailAttachmentKind::pdf,
                                       std::optional<std::int64_t> sizeBytes = 1000) {
    MailAttachmentRef ref;
    ref.partId = std::move(partId);
    ref.name = std::move(name);
    ref.mimeType = "application/pdf";
    ref.kind = kind;
    ref.sizeBytes = sizeBytes;
    ref.source = std::move(source);
    return ref;
}

class MailFtsTest : public ::testing::Test {
protected:
    std::filesystem::path databaseFile() const { return mailIndexDirectory() / mailFtsFileName; }

    /// A connection of the test's own to the database file.
    SQLite::Database inspect() const {
        SQLite::Database db(databaseFile(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(5000);
        return db;
    }

    std::unique_ptr<MailFtsSqlite> openStore() const { return std::make_unique<MailFtsSqlite>(clock); }

    /// The number of rows a query counts (its first column).
    std::int64_t scalar(const std::string& sql) const {
        auto db = inspect();
        return db.execAndGet(sql).getInt64();
    }

    /// The stored content column of the mail's newest row, as the index holds it.
    std::string storedColumn(const std::string& externalId) const {
        auto db = inspect();
        SQLite::Statement query(db, "SELECT content FROM mailFtsVirtualTable WHERE externalId = ? ORDER BY docid DESC");
        query.bind(1, externalId);
        return query.executeStep() ? query.getColumn(0).getString() : std::string();
    }

    /// Seconds since 1970 on the manual clock.
    double now() const { return std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count(); }

    testsupport::TempHome home;
    platform::ManualClock clock;
};

} // namespace trovix::mail
