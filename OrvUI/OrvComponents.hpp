#pragma once
// The in-house kit's components, drawn with the design tokens of OrvDesign in
// the look of their palette (so they follow Light and Dark): labels in a text
// role, the primary, secondary and ghost buttons, banners (one with a retry
// countdown), form sections, status badges, an empty state and the sheet
// frame with its scrolling content. The kit's common texts and the address
// of the legal pages are here too. Main thread.

#include "OrvDesign/OrvColors.hpp"
#include "Platform/Clock.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace orv::ui {

/// The kit's common texts.
struct OrvStrings {
    static QString error();
    static QString ok();
    static QString close();
    static QString cancel();
};

enum class OrvLegalLanguage { german, english };
/// German when the language code (or the locale name) starts with "de".
OrvLegalLanguage orvLegalLanguage(const std::string& localeName);

/// The legal pages of a language, from the settings the Help menu reads.
struct OrvLegalLinks {
    explicit OrvLegalLinks(OrvLegalLanguage language);
    std::string privacy;
};

/// Removes every item of `layout`, deleting its widgets and inner layouts.
void orvClearLayout(QLayout* layout);

/// A label with a text role and a token colour; wraps and follows the look.
class OrvLabel : public QLabel {
public:
    OrvLabel(const QString& text, OrvTextRole role, OrvColor color, QWidget* parent = nullptr);
    void setColor(OrvColor color);
    /// A weight other than the role's.
    void setWeight(QFont::Weight weight);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyLook();
    OrvTextRole role;
    OrvColor color;
    std::optional<QFont::Weight> weight;
    bool applying = false;
};

enum class OrvButtonStyle { primary, secondary, ghost };

/// A push button drawn in one of the kit's three styles; fainter when disabled.
class OrvButton : public QPushButton {
public:
    OrvButton(const QString& title, OrvButtonStyle style, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setDestructive(bool value);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    OrvButtonStyle buttonStyle;
    bool destructive = false;
};

enum class OrvBannerKind { info, success, warning, error };

/// A banner: a tinted box with an optional title, a message and an action row.
class OrvBanner : public QWidget {
public:
    OrvBanner(OrvBannerKind kind, const QString& title, const QString& message, QWidget* parent = nullptr);
    OrvBannerKind kind() const { return bannerKind; }
    QHBoxLayout* actions() const { return actionRow; }
    OrvLabel* titleLabel() const { return titleText; }
    OrvLabel* messageLabel() const { return messageText; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    OrvBannerKind bannerKind;
    OrvLabel* titleText;
    OrvLabel* messageText;
    QHBoxLayout* actionRow;
};

/// The countdown's text at `now` as a person reads it: "Try again in 45 s"
/// under a minute, "in 12 min" under an hour, "in 2 h 5 min" under three
/// hours, else the local time of day ("at 14:30", "tomorrow at 09:12", or on a
/// later date); empty once `retryAt` has come.
QString orvRetryCountdownText(platform::WallTime now, platform::WallTime retryAt, const QLocale& locale = QLocale());

/// A warning banner that counts down to `retryAt` (orvRetryCountdownText),
/// then shows `message` and a "Try again" button that runs `onRetry`. The
/// accessory widgets go into its action row. The countdown ticks on the
/// shared scheduler, so tests step it with a manual clock.
class OrvRetryCountdownBanner : public OrvBanner {
public:
    OrvRetryCountdownBanner(platform::WallTime retryAt, const QString& message, std::function<void()> onRetry,
                            QWidget* parent = nullptr);
    ~OrvRetryCountdownBanner() override;

private:
    void tick();
    platform::WallTime retryAt;
    QString message;
    QPushButton* retry;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

/// A group of form fields with an optional title and footer.
class OrvFormSection : public QWidget {
public:
    OrvFormSection(const QString& title, const QString& footer, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return contentLayout; }

private:
    QVBoxLayout* contentLayout;
};

enum class OrvBadgeKind { neutral, brand, success, warning, danger };

/// A pill with a text, the kind's colours and an optional symbol.
class OrvStatusBadge : public QWidget {
    Q_OBJECT

public:
    OrvStatusBadge(const QString& text, OrvBadgeKind kind, const std::string& symbol = {}, QWidget* parent = nullptr);
    QString text() const { return badgeText; }
    OrvBadgeKind kind() const { return badgeKind; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;

private:
    QString badgeText;
    OrvBadgeKind badgeKind;
    std::string symbol;
};

/// A symbol, a title and an optional message, centred.
class OrvEmptyState : public QWidget {
public:
    OrvEmptyState(const std::string& symbol, const QString& title, const QString& message, QWidget* parent = nullptr);
};

/// A sheet's layout: title and subtitle on top, the content in a vertical
/// scroll area (inset 24), the actions in a row at the bottom pushed to the
/// trailing end (spacing 12, inset 16); at least 440 by 320, ideally 520 wide.
class OrvSheetFrame : public QWidget {
public:
    OrvSheetFrame(const QString& title, const QString& subtitle, QWidget* content, QWidget* parent = nullptr);
    QHBoxLayout* actions() const { return actionRow; }
    QScrollArea* scrollArea() const { return scroll; }
    QSize sizeHint() const override { return {520, 640}; }

private:
    QScrollArea* scroll;
    QHBoxLayout* actionRow;
};

} // namespace orv::ui
