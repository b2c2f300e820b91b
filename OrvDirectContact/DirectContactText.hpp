#pragma once
// Every user-visible text of direct contact: a fixed "dc." key and its
// English default. A translation table (installed by the interface layer)
// may hold an entry for a key; an entry of a text with arguments is a format
// with one "%@" per argument, in order, or positional "%1$@", "%2$@". A key
// the table lacks gives the English default.
//
// Each call looks its text up again, so a changed table or language shows at
// once. Any thread.

#include "OrvDirectContact/DirectContactRecords.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv {

struct DirectContactText {
    /// Answers the translated entry of a key, or nothing.
    using Table = std::function<std::optional<std::string>(const char* key)>;
    /// Installs the translation table; nothing: English defaults only.
    static void setTable(Table table);

    static std::string button();
    static std::string subtitle();
    static std::string statusAvailable();
    static std::string statusAssistant();
    static std::string statusOff();
    static std::string statusUnknown();
    static std::string statusLoading();
    static std::string wishLabel();
    static std::string wishCall();
    static std::string wishCallback();
    static std::string wishAppointment();
    static std::string phone();
    static std::string phoneHint();
    static std::string phoneInvalid();
    static std::string name();
    static std::string message();
    static std::string sendCallback();
    static std::string sendCall(const std::string& number);
    static std::string sendAppointment();
    static std::string sending();
    static std::string resultRinging();
    static std::string resultQueued();
    static std::string resultRejected();
    static std::string resultCall();
    static std::string resultAppointment();
    static std::string code(const std::string& code);
    static std::string replies();
    static std::string errorOffline(const std::string& number);
    static std::string errorRateLimited(const std::string& number);
    static std::string errorFailed(const std::string& number);
    static std::string privacy();
    static std::string privacyLink();
    /// "Direct contact: <wish title>, code <code>": the history line of a request.
    static std::string history(DirectContactWish wish, const std::string& code);

    static std::string status(DirectContactAvailability availability);
    static std::string wish(DirectContactWish wish);

    /// `format` with its "%@" (in order) and "%N$@" placeholders replaced by the arguments.
    static std::string format(const std::string& format, const std::vector<std::string>& arguments);
};

} // namespace orv
