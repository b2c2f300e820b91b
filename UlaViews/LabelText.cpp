#include "UlaViews/LabelText.hpp"

#include <QAction>

#include <set>
#include <vector>

namespace ula::views {

namespace {

/// The position in `label` of the character its marker marks; -1 without one.
qsizetype markedAt(const QString& label) {
    for (qsizetype i = 0; i + 1 < label.size(); ++i) {
        if (label[i] != QLatin1Char('&')) continue;
        if (label[i + 1] != QLatin1Char('&')) return i + 1;
        ++i; // a shown "&"
    }
    return -1;
}

/// The positions in `label` where a marker may go, the first letters of its
/// words first, then the other letters and digits in order.
std::vector<qsizetype> candidates(const QString& label) {
    std::vector<qsizetype> starts, others;
    bool wordStart = true;
    for (qsizetype i = 0; i < label.size(); ++i) {
        const QChar c = label[i];
        if (c == QLatin1Char('&')) {
            ++i; // only a doubled "&" is left here, and it shows one "&"
            wordStart = false;
            continue;
        }
        if (c.isLetterOrNumber()) (wordStart ? starts : others).push_back(i);
        wordStart = c.isSpace();
    }
    starts.insert(starts.end(), others.begin(), others.end());
    return starts;
}

} // namespace

QString plainLabel(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString plainLabel(const std::string& utf8) {
    return plainLabel(QString::fromStdString(utf8));
}

QStringList withMnemonics(const QStringList& labels) {
    std::set<QString> taken;
    for (const QString& label : labels)
        if (const auto at = markedAt(label); at >= 0) taken.insert(label[at].toLower());
    QStringList marked = labels;
    for (QString& label : marked) {
        if (markedAt(label) >= 0) continue;
        for (const qsizetype at : candidates(label)) {
            const QString letter = label[at].toLower();
            if (taken.count(letter)) continue;
            taken.insert(letter);
            label.insert(at, QLatin1Char('&'));
            break;
        }
    }
    return marked;
}

void giveMnemonics(const QList<QAction*>& actions) {
    QList<QAction*> entries;
    QStringList labels;
    // Disabled entries (a menu's headers) are never chosen: they take no letter.
    for (QAction* action : actions)
        if (!action->isSeparator() && action->isEnabled()) {
            entries << action;
            labels << action->text();
        }
    const QStringList marked = withMnemonics(labels);
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (marked[i] != labels[i]) entries[i]->setText(marked[i]);
}

} // namespace ula::views
