#include "UlaViews/Accessibility.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QKeySequence>
#include <QRegularExpression>
#include <QWidget>

namespace ula::views {

namespace {

constexpr const char* roleProperty = "ulaAccessibleRole";

/// Whether `text` is a key as the help texts write it ("Ctrl+Alt+1", "PgUp").
bool isKey(const QString& text) {
    const QKeySequence key = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (key.isEmpty()) return false;
    for (int i = 0; i < key.count(); ++i)
        if (key[i].key() == Qt::Key_unknown) return false;
    return true;
}

QAccessibleInterface* roleFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // Asked for the widget's own class first: a role given to it wins over
    // what any class it derives from would make of it.
    if (className == QLatin1String(object->metaObject()->className())) {
        const QVariant role = widget->property(roleProperty);
        if (role.isValid()) return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    }
    if (className == QLatin1String("QWidget") && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

} // namespace

QString nameFromHelp(const QString& help) {
    static const QRegularExpression trailingKey(QStringLiteral("^(.*?)\\s*\\(([^()]+)\\)\\s*$"));
    QString words = help.trimmed();
    if (const auto match = trailingKey.match(words); match.hasMatch() && isKey(match.captured(2)))
        words = match.captured(1);
    while (words.endsWith(QLatin1Char('.')) && !words.endsWith(QStringLiteral("..."))) words.chop(1);
    return words.trimmed();
}

void setHelp(QWidget* widget, const QString& help) {
    widget->setToolTip(help);
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (button && !button->text().isEmpty()) return;
    widget->setAccessibleName(nameFromHelp(help));
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    widget->setProperty(roleProperty, static_cast<int>(role));
    // An interface made before (setting a name makes one) is dropped, so
    // the next one is made with the role.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget); made && made->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void installAccessibleRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace ula::views
