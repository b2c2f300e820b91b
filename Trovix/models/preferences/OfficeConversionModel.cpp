/*
 * Derives the consent state for the views from the stored settings and the consent record, keeping
 * no copy of its own. Reads combine the switch with the accepted version; accept and revoke write
 * through OfficeConversionConsent and then signal the change, so views can ask again.
 */
#include "Trovix/models/preferences/OfficeConversionModel.hpp"

#include "Platform/Scheduler.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <chrono>
#include <iostream>

namespace trovix::models::preferences {

OfficeConversionModel::OfficeConversionModel(platform::SettingsStore& settings, QObject* parent)
    : QObject(parent),
      values(settings,
             {SettingsKeys::useCloudServiceKey, SettingsKeys::officeConversionConsentResetNoticeKey,
              SettingsKeys::officeConversionConsentVersionKey, SettingsKeys::officeConversionConsentDateKey}) {
    connect(&values, &StoredSettings::changed, this, &OfficeConversionModel::changed);
}

bool OfficeConversionModel::consentGiven() const {
    // Both must hold: a switch left on from before a change of terms doesn't count as consent by
    // itself.
    return values.boolValue(SettingsKeys::useCloudServiceKey, false) &&
           OfficeConversionConsent::isCurrentVersionAccepted(settings());
}

bool OfficeConversionModel::showsNotice() const {
    return values.boolValue(SettingsKeys::officeConversionConsentResetNoticeKey, false) && !consentGiven();
}

std::optional<QDateTime> OfficeConversionModel::acceptedAt() const {
    const auto moment = OfficeConversionConsent::acceptedAt(settings());
    if (!moment) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment->time_since_epoch()).count();
    // fromMSecsSinceEpoch gives local time, so consentLine shows the date and hour in the user's
    // own zone.
    return QDateTime::fromMSecsSinceEpoch(ms);
}

QString OfficeConversionModel::consentLine(const QLocale& locale) const {
    const auto at = acceptedAt();
    if (!at) return {};
    const QString date = locale.toString(at->date(), QLocale::LongFormat) + QStringLiteral(", ") +
                         locale.toString(at->time(), QLocale::ShortFormat);
    return QObject::tr(consentTemplate).replace(QStringLiteral("__magic_placeholder__"), date);
}

QString OfficeConversionModel::statusLine(const QLocale& locale) const {
    // The date is tested too, since consentLine would be empty without it.
    if (consentGiven() && acceptedAt()) return consentLine(locale);
    return QObject::tr(offLine);
}

void OfficeConversionModel::accept() {
    try {
        OfficeConversionConsent::accept(platform::Scheduler::shared().clock().wallNow(), settings());
    } catch (const platform::SettingsError& error) {
        std::cout << "Error saving the Office conversion consent: " << error.what() << std::endl;
    }
    // Sent after a failed write as well, so views return to what the store really holds.
    Q_EMIT changed();
}

void OfficeConversionModel::revoke() {
    try {
        OfficeConversionConsent::revoke(settings());
    } catch (const platform::SettingsError& error) {
        std::cout << "Error withdrawing the Office conversion consent: " << error.what() << std::endl;
    }
    Q_EMIT changed();
}

} // namespace trovix::models::preferences
