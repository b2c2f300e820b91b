#pragma once
// One public operation's hold on a MailFtsSqlite, private to mail: it locks the
// object's mutex, first follows a file that another object set aside, and on
// leaving sets a file aside that a statement found damaged (rule (4) of
// MailFtsSqlite.hpp). Declared first in an operation, so that its statements
// and transactions end before the file is touched.

#include "Trovix/mail/MailFtsSqlite.hpp"
#include "UlaTools/Uuid.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

namespace trovix::mail {

class MailFtsSqlite::Session {
public:
    explicit Session(MailFtsSqlite& owner) : owner(owner), lock(owner.mutex) { owner.followReplacedFile(); }
    ~Session() { owner.recoverIfDamaged(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    MailFtsSqlite& owner;
    std::lock_guard<std::mutex> lock;
};

// Runs `body` inside a savepoint of the open transaction: released when it
// succeeds, rolled back (and its error rethrown) when it throws.
template <typename Body> void MailFtsSqlite::inSavepoint(Body&& body) {
    const std::string name = "\"" + ula::Uuid::random().toString() + "\"";
    connection->exec("SAVEPOINT " + name);
    try {
        body();
    } catch (...) {
        connection->tryExec("ROLLBACK TO " + name);
        connection->tryExec("RELEASE " + name);
        throw;
    }
    connection->exec("RELEASE " + name);
}

} // namespace trovix::mail
