/*
 * Turns a text key into a user-visible string. Each text method passes its key and English
 * default, plus arguments where the text has them, to directLookup, which asks the installed table
 * and hands the chosen text to format. The table is the one piece of shared state: a mutex guards
 * it while it is replaced or copied, but not while it is being called. The methods that take an
 * enum value choose among the plain text methods, so their results are translated by the same
 * path.
 */
#include "OrvDirectContact/DirectContactText.hpp"

#include <mutex>

namespace orv {
namespace {

// A static inside a function is created on first use, so a text can be looked up even while other
// files' globals are still being initialised.
std::mutex& directTextMutex() {
    static std::mutex mutex;
    return mutex;
}

// Touch the returned reference only while directTextMutex() is held; setTable() may be replacing
// the function at the same moment.
DirectContactText::Table& directTextTable() {
    static DirectContactText::Table table;
    return table;
}

/// The entry of `key` (its English default `english` when the table has none)
/// with the arguments inserted.
std::string directLookup(const char* key, const char* english, const std::vector<std::string>& arguments = {}) {
    // The table is copied under the lock and called after the lock is released. Calling it under
    // the lock would deadlock as soon as a table asked for another text here, because std::mutex
    // is not recursive. It also means that several threads may be inside the same table at once.
    DirectContactText::Table table;
    {
        std::lock_guard lock(directTextMutex());
        table = directTextTable();
    }
    std::optional<std::string> entry;
    // An empty std::function throws when called, so it is tested first. An entry that is present
    // but empty is used as it is; only nullopt leads to the English default.
    if (table) entry = table(key);
    // The default goes through format as well, so "%@", "%%" and "%1$@" have the same meaning in
    // an English text as in a translated one.
    return DirectContactText::format(entry ? *entry : english, arguments);
}

} // namespace

// A lookup that copied the previous table before this call still finishes with it, so whatever
// that table refers to must outlive such lookups.
void DirectContactText::setTable(Table table) {
    std::lock_guard lock(directTextMutex());
    directTextTable() = std::move(table);
}

// Makes a single pass over the format and appends to a separate string, so an argument that itself
// contains "%@" is inserted literally and never expanded. Unknown sequences stay visible: "%d"
// comes out as "%d".
std::string DirectContactText::format(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A "%" at the very end has no character after it to examine and is copied like ordinary
        // text, so "100%" stays "100%".
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '@') {
            // A placeholder without an argument vanishes instead of reading past the vector. The
            // counter still advances; a positional placeholder further down leaves it alone.
            if (next < arguments.size()) out += arguments[next];
            ++next;
            ++i;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Reads the digits of "%N$@" without moving i, so a sequence that turns out not to be a
        // placeholder can still be copied from its "%" onwards.
        std::size_t j = i + 1;
        std::size_t position = 0;
        // The limit on position keeps a long run of digits from overflowing: 99 may still grow to
        // 999, then reading stops. In "%1000$@" it stops at 100 with a "0" next instead of "$", so
        // the text is copied literally.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && position < 100)
            position = position * 10 + static_cast<std::size_t>(format[j++] - '0');
        // Positions count from 1, so "%0$@" is left as text. For "%2$@" at index 0, j is 2, the
        // second argument is inserted and i moves to 3, the "@", which the loop then steps over.
        if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@' && position >= 1) {
            if (position <= arguments.size()) out += arguments[position - 1];
            i = j + 1;
            continue;
        }
        out += format[i];
    }
    return out;
}

std::string DirectContactText::button() { return directLookup("dc.button", "Talk to Velmar"); }
std::string DirectContactText::subtitle() {
    return directLookup("dc.subtitle", "Directly with the developer: by phone, callback or appointment.");
}
std::string DirectContactText::statusAvailable() {
    return directLookup("dc.status.available", "Velmar is available right now.");
}
std::string DirectContactText::statusAssistant() {
    return directLookup("dc.status.assistant",
                        "Brisa, the AI assistant, is answering right now and passes everything on to Velmar.");
}
std::string DirectContactText::statusOff() {
    return directLookup("dc.status.off",
                        "Nobody can answer right now. A callback or an appointment is always possible.");
}
std::string DirectContactText::statusUnknown() {
    return directLookup("dc.status.unknown", "Call, request a callback or book an appointment.");
}
std::string DirectContactText::statusLoading() { return directLookup("dc.status.loading", "Checking availability…"); }
std::string DirectContactText::wishLabel() { return directLookup("dc.wish.label", "How would you like to talk?"); }
std::string DirectContactText::wishCall() { return directLookup("dc.wish.call", "Call"); }
std::string DirectContactText::wishCallback() { return directLookup("dc.wish.callback", "Callback"); }
std::string DirectContactText::wishAppointment() { return directLookup("dc.wish.appointment", "Appointment"); }
std::string DirectContactText::phone() { return directLookup("dc.phone", "Your phone number"); }
std::string DirectContactText::phoneHint() {
    return directLookup("dc.phone.hint", "With country code, e.g. +49 171 1234567. Used only for this callback.");
}
std::string DirectContactText::phoneInvalid() {
    return directLookup("dc.phone.invalid", "Please enter the number with country code, e.g. +49 …");
}
std::string DirectContactText::name() { return directLookup("dc.name", "Your name (optional)"); }
std::string DirectContactText::message() { return directLookup("dc.message", "What is it about? (optional)"); }
std::string DirectContactText::sendCallback() { return directLookup("dc.send.callback", "Request callback"); }
// The number is inserted exactly as passed, so any grouping for display has to be done by the
// caller.
std::string DirectContactText::sendCall(const std::string& number) {
    return directLookup("dc.send.call", "Call %@", {number});
}
std::string DirectContactText::sendAppointment() { return directLookup("dc.send.appointment", "Book appointment"); }
std::string DirectContactText::sending() { return directLookup("dc.sending", "Sending…"); }
std::string DirectContactText::resultRinging() {
    return directLookup("dc.result.ringing",
                        "Velmar's phone is ringing now. If he answers, he will call you right away.");
}
std::string DirectContactText::resultQueued() {
    return directLookup("dc.result.queued",
                        "Your callback request has arrived. Velmar will call you back as soon as possible.");
}
std::string DirectContactText::resultRejected() {
    return directLookup("dc.result.rejected",
                        "We cannot call this number. Please enter another number or call us yourself.");
}
std::string DirectContactText::resultCall() {
    return directLookup("dc.result.call",
                        "Mention this code on the phone so Velmar knows right away what it is about.");
}
std::string DirectContactText::resultAppointment() {
    return directLookup("dc.result.appointment",
                        "The booking page opens in your browser. Mention this code in the appointment.");
}
std::string DirectContactText::code(const std::string& code) { return directLookup("dc.code", "Your code: %@", {code}); }
std::string DirectContactText::replies() {
    return directLookup("dc.replies", "Written replies appear under Feedback & Support.");
}
std::string DirectContactText::errorOffline(const std::string& number) {
    return directLookup("dc.error.offline", "No connection. You can still call directly: %@", {number});
}
std::string DirectContactText::errorRateLimited(const std::string& number) {
    return directLookup("dc.error.rateLimited", "Too many requests. Please try again later or call directly: %@",
                        {number});
}
std::string DirectContactText::errorFailed(const std::string& number) {
    return directLookup("dc.error.failed", "That did not work. Please call directly: %@", {number});
}
std::string DirectContactText::privacy() {
    // Adjacent literals are joined without a separator; the space that ends the first piece keeps
    // "app's" and "version" apart.
    return directLookup("dc.privacy",
                        "A request sends your wish, the phone number, name and message you enter, and the app's "
                        "version, build, system version and channel to the support service.");
}
std::string DirectContactText::privacyLink() { return directLookup("dc.privacy.link", "Privacy policy"); }
std::string DirectContactText::history(DirectContactWish wish, const std::string& code) {
    // The parameter hides the method of the same name, hence the qualified call. The wish title is
    // looked up under its own key first and then inserted as argument 1, with the code as argument
    // 2, so a translation can swap them with "%2$@ – %1$@".
    return directLookup("dc.history", "Direct contact: %@, code %@", {DirectContactText::wish(wish), code});
}

std::string DirectContactText::status(DirectContactAvailability availability) {
    // There is no default label, so a compiler that checks switches can point out a newly added
    // value. The unknown case and any value outside the enum reach the return below.
    switch (availability) {
    case DirectContactAvailability::available: return statusAvailable();
    case DirectContactAvailability::assistant: return statusAssistant();
    case DirectContactAvailability::off: return statusOff();
    case DirectContactAvailability::unknown: break;
    }
    return statusUnknown();
}

std::string DirectContactText::wish(DirectContactWish wish) {
    switch (wish) {
    case DirectContactWish::call: return wishCall();
    case DirectContactWish::callback: return wishCallback();
    // Appointment leaves the switch and shares the final return, which gives the function a result
    // for a value outside the enum too.
    case DirectContactWish::appointment: break;
    }
    return wishAppointment();
}

} // namespace orv
