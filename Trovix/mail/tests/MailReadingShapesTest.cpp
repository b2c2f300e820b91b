// Mail as clients really write it, through the real readers: the mail
// indexer reads a Mail folder of such messages, the attachment worker reads
// their attachments, and the fetch picks an attachment by its name. Each
// message is read back by Python's email package (policy default), an
// independent reader: the text of its text/plain parts (the body text the
// indexer keeps, attachments of that type included), its attachments' names
// and the texts of its text attachments must be what ours are.
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/attachments/MailAttachmentFetch.hpp"
#include "Trovix/mail/attachments/MailAttachmentWorker.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

namespace trovix::mail {
namespace {

namespace fs = std::filesystem;

// Stores a table of sample messages as a Mail folder, indexes it, and compares what the index
// holds with Python's reading of the same files. The table position ties the sides together: shape
// i lies under rowid i + 1, its file is named after that rowid, and line i of Python's output
// answers it. The fixture runs the indexer first and the attachment worker second, because the
// worker needs the locator that the indexer hands over. One test then compares the two readings;
// the other spoils rows of the finished index and lets a new pass restore them.
struct Shape {
    const char* label;
    std::string message; ///< CR LF line ends
    std::string word;    ///< a word that only this mail holds, in its body or an attachment
    // Expected names in the order of the message's parts. An empty string stands for an attachment
    // without a name, such as a forwarded message, so {"", ""} means two nameless attachments
    // while {} means none.
    std::vector<std::string> names;
    std::vector<std::string> moreWords = {}; ///< further words that find only this mail
};

// Blank-separated words joined by one blank, as both sides are compared.
std::string words(const std::string& text) {
    // Stream extraction splits at white space, so CR LF against LF, line wraps and blanks at
    // either end don't count as differences: "a\r\n b " becomes "a b". Text of blanks alone
    // becomes the empty string.
    std::istringstream in(text);
    std::string word, joined;
    while (in >> word) joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// The order of the entries matters. Rowids are derived from it, and the first test addresses the
// iso-2022-jp mail as entry 0 and the multipart without boundary as entry 3, so a new shape
// belongs at the end. Its search words must not occur in another entry, because the test demands
// exactly one hit for each.
const std::vector<Shape>& shapes() {
    // Built once and kept for the whole run, so references into the table stay valid after the
    // call and repeated calls cost nothing.
    static const std::vector<Shape> all{
        {"a Japanese client: iso-2022-jp subject and body",
         "Subject: =?ISO-2022-JP?B?GyRCRWw1fiU/JW8hPBsoQg==?=\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
         "Treffen am Montag\r\n\x1B$BEl5~%?%o!<\x1B(B\r\n",
         "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC",
         {}},
        {"a Russian client: an RFC 2231 name in windows-1251",
         "Subject: Datei\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n"
         "--=_b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAnbei die Datei Wolkenkratzer\r\n"
         "--=_b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename*=windows-1251''%CF%F0%E8%E2%E5%F2.pdf\r\n\r\n"
         "JVBERi0xLjQg0J/RgNC40LLQtdGC\r\n--=_b--\r\n",
         "Wolkenkratzer",
         {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.pdf"}},
        {"a text attachment in windows-1251",
         "Subject: Protokoll\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nDas Protokoll anbei\r\n"
         "--b\r\nContent-Type: text/plain; charset=windows-1251; name=\"protokoll.txt\"\r\n"
         "Content-Disposition: attachment; filename=\"protokoll.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "z/Du8u7q7usg5+Dx5eTg7ej/\r\n--b--\r\n",
         "\xD0\xB7\xD0\xB0\xD1\x81\xD0\xB5\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F",
         {"protokoll.txt"}},
        {"a multipart without boundary",
         "Subject: Kaputt\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n"
         "Bitte den Grenzstein pruefen\r\n",
         "Grenzstein",
         {}},
        {"koi8-u quoted-printable, a charset the table doesn't list",
         "Subject: Pryvit\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"koi8-u\"\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n=F0=D2=C9=D7=A6=D4 =D3=D7=A6=D4\r\n",
         "\xD1\x81\xD0\xB2\xD1\x96\xD1\x82",
         {}},
        {"Korean from a Windows client: ks_c_5601-1987 base64",
         "Subject: Seoul\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=ks_c_5601-1987\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nvsiz58fPvLy/5CC8rb/v\r\n",
         "\xEC\x84\x9C\xEC\x9A\xB8",
         {}},
        {"every punctuation mark as the mail wrote it",
         "Subject: Zeichen\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n"
         "Er sagte \xC2\xABHallo\xC2\xBB und \xC2\xBFQu\xC3\xA9? \xE2\x80\x9EZitat\xE2\x80\x9C l\xE2\x80\x99"
         "\xC3\xA9t\xC3\xA9 5\xE2\x80\x93"
         "6 \xE2\x80\xB9"
         "a\xE2\x80\xBA \xC2\xA1"
         "b! \xE2\x80\x9A"
         "c\xE2\x80\x98 \xE2\x80\x9C"
         "d\xE2\x80\x9D e\xE2\x80\x94"
         "f g\xE2\x80\xA6 h\xC2\xB7i \xE2\x80\xA2 "
         "\xE2\x80\xA0 \xE2\x80\xB0 \xC2\xA7 \xC2\xB6 Kaffeehaus\r\n",
         "Kaffeehaus",
         {},
         {"Zitat", "Hallo"}},
        {"ISO-8859-15 quoted-printable",
         "Subject: Preis\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-8859-15\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\nPreis 5 =A4, =BCuvre Tintenfass\r\n",
         "Tintenfass",
         {}},
        {"ISO-8859-15 base64 HTML with entities",
         "Subject: Preis\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=iso-8859-15\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nPHA+UHJlaXMgNSAmZXVybzsgJmFtcDsgNiCkIEd1bW1pYmF1bTwvcD4=\r\n",
         "Gummibaum",
         {}},
        {"ISO-8859-15 8-bit in a multipart/alternative",
         "Subject: Preis\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
         "--alt\r\nContent-Type: text/plain; charset=iso-8859-15\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "Preis 5 \xA4 \xBCuvre Regenschirm\r\n--alt\r\nContent-Type: text/html; charset=iso-8859-15\r\n\r\n"
         "<p>Preis 5 \xA4 Regenschirm</p>\r\n--alt--\r\n",
         "Regenschirm",
         {}},
        {"an attached message in ISO-8859-15",
         "Subject: Weitergeleitet\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
         "--m\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSiehe unten Windrose\r\n"
         "--m\r\nContent-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n"
         "From: b@example.org\r\nSubject: Angebot\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=iso-8859-15\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Preis =A4 Sonnenuhr\r\n--m--\r\n",
         "Sonnenuhr",
         {""},
         {"Windrose"}},
        {"a base64 body cut inside a group",
         "Subject: Abgeschnitten\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nR2xldHNjaGVyc3BhbHRlIGFtIEJlcmdz\r\nZW\r\n",
         "Gletscherspalte",
         {}},
        {"quoted-printable with raw 8-bit bytes",
         "Subject: Gruss\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\nViele Gr=C3=BC\xC3\x9F"
         "e von der Zugspitze\r\n",
         "Zugspitze",
         {}},
        {"a mailing-list digest",
         "Subject: Liste Nr. 12\r\nMIME-Version: 1.0\r\nContent-Type: multipart/digest; boundary=\"d\"\r\n\r\n"
         "--d\r\n\r\nFrom: a@example.org\r\nSubject: eins\r\n\r\nErster Beitrag Apfelbaum\r\n"
         "--d\r\nContent-Type: message/rfc822\r\n\r\nFrom: b@example.org\r\nSubject: zwei\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Zweiter Beitrag Birnbaum =C3=BC\r\n--d--\r\n",
         "Birnbaum",
         {"", ""},
         {"Apfelbaum"}},
        {"Nordic and French HTML entities",
         "Subject: Fjell\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
         "<p>caf&eacute; &Oslash;re &aring;r Espa&ntilde;a &iexcl;Hola! Fjellvann</p>\r\n",
         "Fjellvann",
         {},
         {"caf\xC3\xA9", "\xC3\x98re"}},
        {"ISO-8859-16 quoted-printable",
         "Subject: Romania\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-16\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n=AAtiin=FE=E3 M=E3r=FEi=BAor Karpaten\r\n",
         "Karpaten",
         {},
         {"\xC8\x98tiin\xC8\x9B\xC4\x83"}},
    };
    return all;
}

class MailReadingShapesTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps googletest from running the test body, so the tests may rely
    // on a complete index and a locator that isn't null.
    void SetUp() override {
        std::vector<std::int64_t> rowids;
        // Rowids count from 1 while the table counts from 0; the callback below subtracts the 1
        // again, so rowid 4 gets the text of entry 3.
        for (std::size_t i = 1; i <= shapes().size(); ++i) rowids.push_back(static_cast<std::int64_t>(i));
        testsupport::writePlainMailFolder(root, rowids, [](std::int64_t rowid) {
            return shapes()[static_cast<std::size_t>(rowid - 1)].message;
        });
        AppleMailIndexer indexer(indexerOptions());
        // Follow-ups are switched off in the options, so the loop drives the passes itself and
        // moves the manual clock on by 100 seconds after each. The limit of 8 turns an index that
        // never gets complete into a failed assertion instead of an endless loop.
        for (int pass = 0; pass < 8 && !fts.getIndexState().fullyCovered; ++pass) {
            indexer.runPass({});
            time.advance(100);
        }
        ASSERT_TRUE(fts.getIndexState().fullyCovered);
        // The locator is set only by the nudgeAttachments callback, so a null pointer here means
        // that no pass has handed one over.
        ASSERT_TRUE(locator);
        MailAttachmentWorker worker({&defaults, &time.clock, {}, {}});
        worker.nudge(locator);
        // The worker runs on beside the test, and the tests compare attachment texts. Waiting
        // until it stops keeps them from reading a half-finished state, and lets the worker go out
        // of scope with its work done.
        ASSERT_TRUE(testsupport::eventually([&] { return !worker.isRunning(); }));
    }

    // Shared by SetUp and the re-reading test, so both index under the same conditions. The
    // callbacks capture this, so an indexer made from these options must not outlive the fixture.
    AppleMailIndexer::Options indexerOptions() {
        AppleMailIndexer::Options options;
        options.mailRoot = [this] { return root; };
        options.defaults = &defaults;
        options.parallelism = 2;
        options.schedulesFollowUps = false;
        // Keeps the locator instead of starting attachment work from inside a pass; SetUp starts a
        // worker with it when indexing is complete. The shared pointer keeps the locator alive
        // after the indexer is gone.
        options.workers.nudgeAttachments = [this](std::shared_ptr<EmlxLocator> handed) { locator = handed; };
        return options;
    }

    // An empty result makes at(0) throw, which fails the test instead of going on with a wrong id.
    // With several hits the first one counts, so the word should belong to one mail.
    std::string idOf(const std::string& word) { return fts.search(word, 10, false, false).at(0).externalId; }

    /// Python's reading of each message file, one JSON object a file.
    std::vector<nlohmann::json> pythonReadings() const {
        // An .emlx file begins with a line holding the message's byte count; the script cuts
        // exactly that many bytes so that nothing after the message is parsed. The body is the
        // text/plain parts, else HTML with its tags blanked out, else the raw payload, which
        // serves the multipart without boundary. walk() also enters attached messages, so
        // "Sonnenuhr" counts in the body as well as in the attachment's text. That text starts
        // with "[Forwarded]" and the inner subject, then the sender, the form our attachment texts
        // must have too.
        std::vector<std::string> argv{
            "python3", "-c",
            "import sys, json, email, email.policy, html, re\n"
            "def plain_texts(m):\n"
            "    return [p.get_content() for p in m.walk() if p.get_content_type() == 'text/plain']\n"
            "def forwarded(part):\n"
            "    inner = part.get_content()\n"
            "    pieces = ['[Forwarded] ' + str(inner['Subject'])] if inner['Subject'] else []\n"
            "    pieces += ['From: ' + str(inner['From'])] if inner['From'] else []\n"
            "    return ' '.join(pieces + plain_texts(inner))\n"
            "for path in sys.argv[1:]:\n"
            "    data = open(path, 'rb').read()\n"
            "    count, rest = data.split(b'\\n', 1)\n"
            "    m = email.message_from_bytes(rest[:int(count)], policy=email.policy.default)\n"
            "    plain = plain_texts(m)\n"
            "    if not plain:\n"
            "        plain = [html.unescape(re.sub(r'<[^>]+>', ' ', p.get_content())) for p in m.walk()\n"
            "                 if p.get_content_type() == 'text/html']\n"
            "    if not plain and not m.is_multipart():\n"
            "        plain = [m.get_payload(decode=True).decode('ascii')]\n"
            "    attachments = list(m.iter_attachments()) if m.is_multipart() else []\n"
            "    print(json.dumps({'subject': str(m['Subject']), 'body': ' '.join(plain),\n"
            "                      'names': [a.get_filename() or '' for a in attachments],\n"
            "                      'texts': [a.get_content() if a.get_content_maintype() == 'text' else forwarded(a)\n"
            "                                for a in attachments if a.get_content_maintype() == 'text'\n"
            "                                or a.get_content_type() == 'message/rfc822'],\n"
            "                      'defects': [type(d).__name__ for d in m.defects]}))\n"};
        // The paths go in rowid order and the script prints in argument order, so the result at
        // position i belongs to shapes()[i].
        for (std::size_t i = 1; i <= shapes().size(); ++i)
            argv.push_back((testsupport::messagesFolder(dataFolder(), static_cast<std::int64_t>(i)) /
                            (std::to_string(i) + ".emlx"))
                               .string());
        const auto python = testsupport::runSubprocess(argv);
        // ASSERT_EQ returns without a value and can't be used in a function that returns one, so a
        // failed run is recorded here together with its output.
        EXPECT_EQ(python.exitCode, 0) << python.output;
        std::vector<nlohmann::json> readings;
        std::istringstream lines(python.output);
        // json.dumps writes line breaks inside strings as escapes, so one object never spans two
        // lines and splitting at line ends is enough. It also escapes non-ASCII characters, which
        // makes the output independent of the console's encoding.
        for (std::string line; std::getline(lines, line);) readings.push_back(nlohmann::json::parse(line));
        return readings;
    }

    fs::path dataFolder() const {
        // Takes the first entry named "Data" in whatever order the file system lists them, which
        // is definite only while the folder holds a single one. Without a match the path is empty.
        for (const auto& entry : fs::recursive_directory_iterator(root / "V10"))
            if (entry.path().filename() == "Data") return entry.path();
        return {};
    }

    /// The indexed body text: the content before its first section.
    std::string bodyText(const std::string& externalId) {
        const auto record = fts.find(externalId);
        if (!record) return {};
        // Without a section mark find() gives npos and substr() then keeps the whole content.
        // "Text\n\n\x1E..." is cut to "Text".
        return record->content.substr(0, record->content.find("\n\n\x1E"));
    }

    // root and defaults build their paths from home, and fts is given time.clock, so home and time
    // must be declared before them; they are then also destroyed after them.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    fs::path root = home.scratch() / "Mail";
    platform::SettingsStore defaults{home.scratch() / "defaults.json"};
    MailFtsSqlite fts{time.clock};
    std::shared_ptr<EmlxLocator> locator;
};

TEST_F(MailReadingShapesTest, everyShapeReadsAsPythonReadsItAndIsFoundByItsWords) {
    const auto readings = pythonReadings();
    // Guards the indexing of readings below: with a line missing, later shapes would be compared
    // with the wrong mail or read past the end.
    ASSERT_EQ(readings.size(), shapes().size());
    for (std::size_t i = 0; i < shapes().size(); ++i) {
        const auto& shape = shapes()[i];
        const auto& python = readings[i];
        SCOPED_TRACE(shape.label);
        // The messages carry no Message-ID, so the test learns a mail's id by searching for its
        // word. Exactly one hit also shows that the word was decoded properly and that no other
        // mail holds it.
        const auto hits = fts.search(shape.word, 10, false, false);
        ASSERT_EQ(hits.size(), 1u) << shape.word;
        const auto id = hits.front().externalId;
        for (const auto& word : shape.moreWords) {
            const auto more = fts.search(word, 10, false, false);
            ASSERT_EQ(more.size(), 1u) << word;
            // Further words must lead to the same mail. In the digest "Birnbaum" comes from the
            // second message and "Apfelbaum" from the first, yet both find the one digest.
            EXPECT_EQ(more.front().externalId, id) << word;
        }

        EXPECT_EQ(words(bodyText(id)), words(python["body"].get<std::string>()));
        std::vector<std::string> names, texts;
        for (const auto& attachment : fts.attachments(id)) {
            // A missing name becomes "", as the script does with a missing file name, so nameless
            // attachments keep their place in the list.
            names.push_back(attachment.name.value_or(""));
            // Attachments without text are left out here as in the script: the PDF adds a name but
            // no text. The two lists of texts therefore match by order and not by the position of
            // the attachment.
            if (attachment.text) texts.push_back(words(*attachment.text));
        }
        EXPECT_EQ(names, python["names"].get<std::vector<std::string>>());
        // Compared with the table as well as with Python, so a name that both readers got wrong in
        // the same way would still be noticed.
        EXPECT_EQ(names, shape.names);
        std::vector<std::string> pythonTexts;
        for (const auto& text : python["texts"]) pythonTexts.push_back(words(text.get<std::string>()));
        EXPECT_EQ(texts, pythonTexts);

        // An attachment is fetched by the name Python reads.
        for (const auto& name : shape.names) {
            // A nameless attachment can't be picked by its name, so the forwarded messages are
            // passed over.
            if (name.empty()) continue;
            const auto fetched = MailAttachmentFetch::fetch(id, std::nullopt, name, fts, locator.get());
            EXPECT_TRUE(std::holds_alternative<MailAttachmentFetch>(fetched)) << name;
        }
    }
    // Python reads the multipart without boundary as broken, and its body as
    // the text.
    EXPECT_EQ(readings[3]["defects"].front(), "NoBoundaryInMultipartDefect");
    // The subject in the same charset, an encoded word.
    EXPECT_EQ(parseMessage(shapes()[0].message).first.at("subject"), readings[0]["subject"].get<std::string>());
    // A search for the euro sign finds the mails that hold one.
    // A search for the euro sign finds the mails in ISO-8859-15 that hold one.
    std::set<std::string> withEuro;
    // The inner quotes ask for a phrase, 5 directly followed by the euro sign. Byte A4 is the euro
    // sign in ISO-8859-15 but the currency sign in Latin-1, so "5 =A4" is found only if the
    // charset was honoured. Other mails may be among the hits; the three below must be.
    for (const auto& hit : fts.search("\"5 \xE2\x82\xAC\"", 20, false, false)) withEuro.insert(hit.externalId);
    for (const char* word : {"Tintenfass", "Gummibaum", "Regenschirm"})
        EXPECT_TRUE(withEuro.contains(fts.search(word, 10, false, false).at(0).externalId)) << word;
}

TEST_F(MailReadingShapesTest, mailsIndexedBeforeTheirTextWasKeptAreReadAgainOnce) {
    const auto quoted = idOf("Kaffeehaus");
    const auto euro = idOf("Tintenfass");
    // The content as the new index holds it, kept as the state that the re-reading has to bring
    // back.
    const auto own = fts.find(quoted)->content;
    {
        // As an earlier version left them: folded without marks, and
        // ISO-8859-15 read as Latin-1.
        SQLite::Database db(fts.fileUrl(), SQLite::OPEN_READWRITE);
        db.exec("DELETE FROM mailFtsPunctuation");
        SQLite::Statement latin1(db, "UPDATE mailFtsVirtualTable SET content = ? WHERE externalId = ?");
        // Bytes A4 and BC read as Latin-1 give the currency sign and the fraction one quarter; in
        // ISO-8859-15 they are the euro sign and the ligature Œ, as expected after the pass.
        latin1.bind(1, "Preis 5 \xC2\xA4, \xC2\xBCuvre Tintenfass");
        latin1.bind(2, euro);
        latin1.exec();
        // SQLite leaves user_version to the application. The block ends here, so the second
        // connection is closed before the index is read again.
        db.exec("PRAGMA user_version = 2");
    }
    // Proves that the change reached the stored content. Otherwise the comparison after the pass
    // would succeed even if nothing had been read again.
    ASSERT_NE(fts.find(quoted)->content, own);

    AppleMailIndexer indexer(indexerOptions());
    indexer.runPass({});
    EXPECT_EQ(fts.find(quoted)->content, own);
    EXPECT_EQ(fts.find(euro)->content, "Preis 5 \xE2\x82\xAC, \xC5\x92uvre Tintenfass");
    EXPECT_EQ(fts.search("\"5 \xE2\x82\xAC\" Tintenfass", 10, false, false).size(), 1u);
    // One pass must leave nothing waiting, or the same mails would be read again in later passes.
    EXPECT_TRUE(fts.textsToReread(10).empty());
    // Attachment texts stay with their mail.
    EXPECT_EQ(fts.search("Apfelbaum", 10, false, false).size(), 1u);
}

} // namespace
} // namespace trovix::mail
