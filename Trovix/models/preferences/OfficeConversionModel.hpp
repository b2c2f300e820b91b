#pragma once
// The Office conversion's state as the settings section and the terms view
// show it, derived from the consent record (OfficeConversionConsent) at every
// change of "useCloudServiceKey", the notice or the accepted version, by
// this window, the local API or the launch reset. Giving or withdrawing
// consent changes only the record; the workers read it before each
// conversion. Main thread.

#include "Trovix/models/preferences/StoredSettings.hpp"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

#include <optional>

namespace trovix::models::preferences {

class OfficeConversionModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* title = "Convert Office files on our server";
    static constexpr const char* noticeText =
        "This update turned the conversion off: it now has its own terms, which you have not accepted yet. You can "
        "turn it on again here.";
    static constexpr const char* offLine =
        "Off. Indexing, text recognition and search run locally on this computer. Office files and Office attachments "
        "are not searched, because the app cannot read them by itself.";
    static constexpr const char* consentTemplate =
        "On. You consented on __magic_placeholder__. Office files and Office attachments are converted on our "
        "server Kelvane.";
    static constexpr const char* consentLabel =
        "I have read and accept these terms and consent to Trovix transferring my Office files and Office "
        "attachments to the Kelvane server for conversion.";

    explicit OfficeConversionModel(platform::SettingsStore& settings, QObject* parent = nullptr);

    /// The switch is on and the current terms are accepted.
    bool consentGiven() const;
    /// The orange notice: a terms update switched conversion off and no consent since.
    bool showsNotice() const;
    /// When the current terms were accepted, if they are.
    std::optional<QDateTime> acceptedAt() const;
    /// The consent line with the date in `locale`'s long date and short time,
    /// while consent is given and its date is known; else the off line.
    QString statusLine(const QLocale& locale = QLocale()) const;
    /// The consent line alone (empty without a date).
    QString consentLine(const QLocale& locale = QLocale()) const;

    /// Accepts the current terms now (the scheduler's wall clock).
    void accept();
    /// Withdraws consent at once, without asking.
    void revoke();

    platform::SettingsStore& settings() const { return values.settings(); }

Q_SIGNALS:
    void changed();

private:
    StoredSettings values;
};

} // namespace trovix::models::preferences
