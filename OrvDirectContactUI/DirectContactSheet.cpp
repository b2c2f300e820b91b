/*
 * Builds the direct-contact sheet and keeps it in step with the store. User edits go through the
 * model into the store; the model's change signals come back and are gathered into one queued
 * refresh(), which redraws the status line and then either the result or the form. send() hands
 * the request to the store and opens a follow-up URL once a receipt arrives. Both places that call
 * the opener first ask isOpenableDirectContactURL(). Widgets have to exist before the signals are
 * connected and the first refresh() runs.
 */
#include "OrvDirectContactUI/DirectContactSheet.hpp"

#include "OrvDirectContact/DirectContactText.hpp"
#include "OrvDirectContactModel/DirectContactStoreModel.hpp"
#include "OrvUI/OrvComponents.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <thread>

namespace orv::ui {

namespace {

QString dcq(const std::string& text) {
    return QString::fromStdString(text);
}

/// A round dot in a token colour.
class DirectContactDot : public QWidget {
public:
    DirectContactDot(OrvColor color, QWidget* parent) : QWidget(parent), color(color) { setFixedSize(10, 10); }

protected:
    // The token colour is resolved against the palette on each paint, so a repaint after a palette
    // change picks up the new shade.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(orvColor(color, palette()));
        painter.drawEllipse(rect());
    }

private:
    OrvColor color;
};

// The switch has no default, so a compiler that checks enums can point out a new availability; the
// return after it covers values outside the enum.
OrvColor directContactDotColor(DirectContactAvailability availability) {
    switch (availability) {
    case DirectContactAvailability::available:
        return OrvColor::cSuccess;
    case DirectContactAvailability::assistant:
        return OrvColor::brand;
    case DirectContactAvailability::off:
        return OrvColor::cWarning;
    case DirectContactAvailability::unknown:
        return OrvColor::textMuted;
    }
    return OrvColor::textMuted;
}

// The number is handed to the texts for offline, rate-limited and general failures; an invalid
// phone is about the user's own entry and gets none.
std::string directContactFailureText(const DirectContactError& error, const std::string& number) {
    switch (error.errorCase) {
    case DirectContactError::Case::offline:
        return DirectContactText::errorOffline(number);
    case DirectContactError::Case::rateLimited:
        return DirectContactText::errorRateLimited(number);
    case DirectContactError::Case::invalidPhone:
        return DirectContactText::phoneInvalid();
    case DirectContactError::Case::failed:
        return DirectContactText::errorFailed(number);
    }
    return DirectContactText::errorFailed(number);
}

// The wish decides first, and the callback state is read only for a callback. Anything but ringing
// or rejected there reads as queued.
std::string directContactResultText(DirectContactWish wish, const DirectContactReceipt& receipt) {
    switch (wish) {
    case DirectContactWish::call:
        return DirectContactText::resultCall();
    case DirectContactWish::appointment:
        return DirectContactText::resultAppointment();
    case DirectContactWish::callback:
        if (receipt.callback == DirectContactCallbackState::ringing) return DirectContactText::resultRinging();
        if (receipt.callback == DirectContactCallbackState::rejected) return DirectContactText::resultRejected();
        return DirectContactText::resultQueued();
    }
    return DirectContactText::resultQueued();
}

// Runs on a detached thread so the UI does not wait for the desktop's handler. The URL is captured
// by value because the thread can outlive the caller's string.
void openDirectContactOnDesktop(const std::string& url) {
    std::thread([url] { ula::openWithDefaultApplication(url); }).detach();
}

} // namespace

// A running request wins over the wish, so the button shows the sending text whichever wish is
// selected.
std::string DirectContactSheet::sendTitle(const DirectContactStore& store) {
    if (store.isSending()) return DirectContactText::sending();
    switch (store.wish()) {
    case DirectContactWish::call:
        return DirectContactText::sendCall(store.status().displayNumber());
    case DirectContactWish::callback:
        return DirectContactText::sendCallback();
    case DirectContactWish::appointment:
        return DirectContactText::sendAppointment();
    }
    return DirectContactText::sendCallback();
}

// Splits a six-character code into two groups for reading, "123456" to "123 456"; a code of any
// other length comes back unchanged.
std::string DirectContactSheet::displayCode(const std::string& code) {
    // Counted in characters, not bytes.
    const QString text = dcq(code);
    if (text.size() != 6) return code;
    return (text.left(3) + " " + text.right(3)).toStdString();
}

// The model takes its own shared reference to the store, so the store is still there when the
// model, a child of this sheet, is destroyed and removes its observer. An empty opener is replaced
// by the desktop one.
DirectContactSheet::DirectContactSheet(std::shared_ptr<DirectContactStore> storeIn, std::function<void()> dismissIn,
                                       Opener openerIn, QWidget* parent)
    : QWidget(parent), store(std::move(storeIn)), model(new models::DirectContactStoreModel(store, this)),
      dismiss(std::move(dismissIn)), openURL(openerIn ? std::move(openerIn) : Opener(openDirectContactOnDesktop)) {
    setObjectName("DirectContactSheet");
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    statusLine = new QWidget(content);
    statusLine->setObjectName("dc-status");
    // A layout created with a widget as parent installs itself there, so later code fetches it
    // through layout(). refresh() relies on this one being a QHBoxLayout.
    new QHBoxLayout(statusLine);
    statusLine->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(statusLine);
    resultArea = new QWidget(content);
    resultArea->setObjectName("dc-result");
    new QVBoxLayout(resultArea);
    resultArea->layout()->setContentsMargins(0, 0, 0, 0);
    resultArea->layout()->setSpacing(16);
    layout->addWidget(resultArea);

    formArea = new QWidget(content);
    auto* form = new QVBoxLayout(formArea);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(24);
    auto* wishRow = new QHBoxLayout;
    wishRow->setSpacing(4);
    auto* wishLabel = new OrvLabel(dcq(DirectContactText::wishLabel()), OrvTextRole::body, OrvColor::text, formArea);
    wishLabel->setWordWrap(false);
    wishRow->addWidget(wishLabel);
    wishRow->addSpacing(12);
    wishes = new QButtonGroup(this);
    wishes->setExclusive(true);
    for (std::size_t i = 0; i < allDirectContactWishes.size(); ++i) {
        auto* segment =
            new OrvButton(dcq(DirectContactText::wish(allDirectContactWishes[i])), OrvButtonStyle::secondary, formArea);
        segment->setObjectName(QStringLiteral("dc-wish-%1").arg(dcq(wireValue(allDirectContactWishes[i]))));
        segment->setCheckable(true);
        // The button id is the index into allDirectContactWishes, which setWish() uses for its
        // lookup. refresh() finds the button by the enum value instead, so the list has to keep
        // the order of the enum.
        wishes->addButton(segment, static_cast<int>(i));
        wishRow->addWidget(segment);
    }
    wishRow->addStretch(1);
    form->addLayout(wishRow);
    auto* section = new OrvFormSection({}, {}, formArea);
    phone = new QLineEdit(section);
    phone->setObjectName("dc-phone");
    phone->setPlaceholderText(dcq(DirectContactText::phone()));
    phone->setAccessibleName(dcq(DirectContactText::phone()));
    // Only a hint for input methods such as on-screen keyboards; a hardware keyboard can still
    // type letters, so the store has to judge the number.
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    section->content()->addWidget(phone);
    phoneError = new OrvLabel(dcq(DirectContactText::phoneInvalid()), OrvTextRole::small, OrvColor::cDanger, section);
    phoneError->setObjectName("dc-phone-error");
    section->content()->addWidget(phoneError);
    name = new QLineEdit(section);
    name->setObjectName("dc-name");
    name->setPlaceholderText(dcq(DirectContactText::name()));
    name->setAccessibleName(dcq(DirectContactText::name()));
    section->content()->addWidget(name);
    message = new QPlainTextEdit(section);
    message->setObjectName("dc-message");
    message->setPlaceholderText(dcq(DirectContactText::message()));
    message->setAccessibleName(dcq(DirectContactText::message()));
    // Tab moves on to the next control instead of putting a tab character into the message.
    message->setTabChangesFocus(true);
    // The field holds between three and six lines plus 12 pixels: with a line spacing of 20 that
    // is 72 to 132 pixels.
    const int lineHeight = message->fontMetrics().lineSpacing();
    message->setMinimumHeight(lineHeight * 3 + 12);
    message->setMaximumHeight(lineHeight * 6 + 12);
    section->content()->addWidget(message);
    phoneHint = new OrvLabel(dcq(DirectContactText::phoneHint()), OrvTextRole::small, OrvColor::textMuted, section);
    phoneHint->setObjectName("dc-phone-hint");
    section->layout()->addWidget(phoneHint);
    form->addWidget(section);
    failureArea = new QWidget(formArea);
    failureArea->setObjectName("dc-failure");
    new QVBoxLayout(failureArea);
    failureArea->layout()->setContentsMargins(0, 0, 0, 0);
    form->addWidget(failureArea);
    auto* privacy = new QLabel(formArea);
    privacy->setObjectName("dc-privacy");
    privacy->setWordWrap(true);
    privacy->setTextFormat(Qt::RichText);
    const auto language = orvLegalLanguage(QLocale().name().toStdString());
    const QString link = dcq(OrvLegalLinks(language).privacy);
    // The label renders rich text, so the texts and the link are escaped before they are joined; a
    // bare & or < would otherwise be read as markup.
    privacy->setText(dcq(DirectContactText::privacy()).toHtmlEscaped() + QStringLiteral("&nbsp;&nbsp;<a href=\"") +
                     link.toHtmlEscaped() + "\">" + dcq(DirectContactText::privacyLink()).toHtmlEscaped() + "</a>");
    privacy->setFont(orvFont(OrvTextRole::small, privacy->font()));
    privacy->setForegroundRole(QPalette::PlaceholderText);
    // QLabel does not open links by itself unless told to, so the click comes here and goes
    // through the URL check in open().
    connect(privacy, &QLabel::linkActivated, this, [this](const QString& url) { open(url.toStdString()); });
    form->addWidget(privacy);
    layout->addWidget(formArea);

    auto* frame =
        new OrvSheetFrame(dcq(DirectContactText::button()), dcq(DirectContactText::subtitle()), content, this);
    auto* close = new OrvButton(OrvStrings::close(), OrvButtonStyle::secondary, frame);
    close->setObjectName("dc-close");
    connect(close, &QPushButton::clicked, this, [this] {
        if (dismiss) dismiss();
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // Escape presses the close button, so both ways of closing run the same handler.
    connect(escape, &QShortcut::activated, close, &QPushButton::click);
    // Created without a title; refresh() sets the text and the enabled state.
    sendButton = new OrvButton({}, OrvButtonStyle::primary, frame);
    sendButton->setObjectName("dc-send");
    connect(sendButton, &QPushButton::clicked, this, [this] { send(); });
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs its
    // own shortcut.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // The shortcut works for the whole window, also while the result is shown and the send
            // button is hidden; it must not send again then.
            if (sendButton->isVisible() && sendButton->isEnabled()) send();
        });
    }
    frame->actions()->addWidget(close);
    frame->actions()->addWidget(sendButton);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    setMinimumSize(frame->minimumSize());

    // idClicked and textEdited fire for user input only, not for setChecked() or setText(), so the
    // values refresh() writes do not travel back to the store.
    connect(wishes, &QButtonGroup::idClicked, model, &models::DirectContactStoreModel::setWish);
    connect(phone, &QLineEdit::textEdited, model, &models::DirectContactStoreModel::setPhone);
    connect(name, &QLineEdit::textEdited, model, &models::DirectContactStoreModel::setName);
    // QPlainTextEdit has no signal for user edits alone. Comparing with the model stops the text
    // that refresh() sets from being written back.
    connect(message, &QPlainTextEdit::textChanged, this, [this] {
        if (message->toPlainText() != model->message()) model->setMessage(message->toPlainText());
    });
    // One edit can raise several of these, for instance formChanged and canSendChanged for a
    // number that becomes valid; scheduleRefresh() folds them into one redraw.
    for (auto signal :
         {&models::DirectContactStoreModel::statusChanged, &models::DirectContactStoreModel::isLoadingStatusChanged,
          &models::DirectContactStoreModel::formChanged, &models::DirectContactStoreModel::canSendChanged,
          &models::DirectContactStoreModel::sendStateChanged})
        connect(model, signal, this, [this] { scheduleRefresh(); });
    refresh();
}

DirectContactSheet::~DirectContactSheet() {
    *alive = false;
}

void DirectContactSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every showing asks again, however recent the last answer is.
    store->loadStatus(true);
}

// Does nothing when there is no URL, when the URL is not openable or when the opener is empty.
void DirectContactSheet::open(const std::optional<std::string>& url) {
    if (url && isOpenableDirectContactURL(*url) && openURL) openURL(*url);
}

void DirectContactSheet::send() {
    // Checked here as well because the button and the shortcuts both lead here, and the button's
    // enabled state is only as recent as the last refresh().
    if (!store->canSend()) return;
    // The callback captures a copy of the opener and not the sheet, which may be gone by the time
    // the answer arrives. The weak pointer keeps the callback from extending the store's life; if
    // the store is gone, nothing opens.
    store->send([weak = std::weak_ptr(store), opener = openURL](std::optional<DirectContactReceipt> receipt) {
        const auto owner = weak.lock();
        if (!receipt || !owner) return;
        // A call opens the status's call URL. An appointment prefers the receipt's booking URL and
        // falls back to the one in the status. A callback leaves the target empty, so nothing
        // opens.
        std::optional<std::string> target;
        if (owner->wish() == DirectContactWish::call)
            target = owner->status().callURL();
        else if (owner->wish() == DirectContactWish::appointment)
            target = receipt->bookingURL ? receipt->bookingURL : owner->status().bookingURL;
        // The request is not tied to the sheet: its follow-up runs after a close too.
        if (target && isOpenableDirectContactURL(*target) && opener) opener(*target);
    });
}

// The first change posts a refresh and sets the flag; further changes return early until it has
// run. With the sheet as context object, Qt drops the posted call if the sheet is destroyed first.
void DirectContactSheet::scheduleRefresh() {
    if (refreshPending) return;
    refreshPending = true;
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

void DirectContactSheet::refresh() {
    // Cleared before any work, so a change that arrives during the redraw can schedule another
    // one.
    refreshPending = false;
    const auto& status = store->status();
    const std::string number = status.displayNumber();

    orvClearLayout(statusLine->layout());
    auto* line = qobject_cast<QHBoxLayout*>(statusLine->layout());
    line->setSpacing(12);
    QString statusText;
    // The loading text appears only while nothing is known yet. A reload with an earlier answer
    // keeps showing that answer, so the line does not flicker on each showing.
    if (store->isLoadingStatus() && status.availability == DirectContactAvailability::unknown) {
        statusText = dcq(DirectContactText::statusLoading());
        auto* busy = new OrvLabel(QStringLiteral("…"), OrvTextRole::body, OrvColor::textMuted, statusLine);
        busy->setWordWrap(false);
        line->addWidget(busy);
    } else {
        statusText = dcq(DirectContactText::status(status.availability));
        line->addWidget(new DirectContactDot(directContactDotColor(status.availability), statusLine));
    }
    auto* text = new OrvLabel(statusText, OrvTextRole::body, OrvColor::text, statusLine);
    text->setObjectName("dc-status-text");
    line->addWidget(text, 1);
    // The dot carries its meaning by colour alone, so the status text is also set as the line's
    // accessible name.
    statusLine->setAccessibleName(statusText);

    const auto& state = store->sendState();
    // The receipt is part of the condition because the branch below dereferences it; a sent state
    // without one keeps the form on screen.
    const bool sent = state.state == DirectContactStore::SendState::Case::sent && state.receipt;
    orvClearLayout(resultArea->layout());
    resultArea->setVisible(sent);
    formArea->setVisible(!sent);
    sendButton->setVisible(!sent);
    if (sent) {
        const auto& receipt = *state.receipt;
        auto* banner = new OrvBanner(receipt.callback == DirectContactCallbackState::rejected ? OrvBannerKind::warning
                                                                                              : OrvBannerKind::success,
                                     {}, dcq(directContactResultText(store->wish(), receipt)), resultArea);
        banner->setObjectName("dc-result-banner");
        resultArea->layout()->addWidget(banner);
        // The code line is left out when the receipt has no code.
        if (!receipt.code.empty()) {
            auto* code = new QLabel(dcq(DirectContactText::code(displayCode(receipt.code))), resultArea);
            code->setObjectName("dc-code");
            QFont mono("monospace");
            mono.setStyleHint(QFont::Monospace);
            mono.setPointSizeF(code->font().pointSizeF() * 1.25);
            mono.setWeight(QFont::DemiBold);
            code->setFont(mono);
            code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            // The accessible name separates the characters, "123456" becoming "1 2 3 4 5 6", so
            // that a screen reader can spell the code instead of reading one large number.
            QStringList spelled;
            for (const QChar c : dcq(receipt.code)) spelled << QString(c);
            code->setAccessibleName(dcq(DirectContactText::code(spelled.join(' ').toStdString())));
            resultArea->layout()->addWidget(code);
        }
        resultArea->layout()->addWidget(
            new OrvLabel(dcq(DirectContactText::replies()), OrvTextRole::small, OrvColor::textMuted, resultArea));
        // The form and the send button, one of which probably held the focus, are hidden now, so
        // the focus moves to the result.
        resultArea->setFocus(Qt::OtherFocusReason);
        // The hidden form is not updated here; the first refresh() after the sent state ends
        // brings its fields up to date.
        return;
    }

    const bool callback = store->wish() == DirectContactWish::callback;
    if (auto* checked = wishes->button(static_cast<int>(store->wish())); checked && !checked->isChecked())
        checked->setChecked(true);
    phone->setVisible(callback);
    phoneHint->setVisible(callback);
    // The error belongs to the phone field, so it is hidden with it when the wish is not a
    // callback.
    phoneError->setVisible(callback && store->showsPhoneError());
    // Text is set only when it differs, because setText() moves the cursor to the end: someone
    // correcting a digit in the middle would lose their place at each keystroke.
    if (phone->text() != model->phone()) phone->setText(model->phone());
    if (name->text() != model->name()) name->setText(model->name());
    // setPlainText() also discards the undo history, one more reason to leave a matching text
    // alone.
    if (message->toPlainText() != model->message()) message->setPlainText(model->message());

    // The old banner is removed on each pass, so a failure disappears as soon as the send state is
    // no longer failed.
    orvClearLayout(failureArea->layout());
    failureArea->setVisible(state.state == DirectContactStore::SendState::Case::failed && state.error);
    if (state.state == DirectContactStore::SendState::Case::failed && state.error) {
        auto* banner =
            new OrvBanner(OrvBannerKind::error, {}, dcq(directContactFailureText(*state.error, number)), failureArea);
        banner->setObjectName("dc-failure-banner");
        // The call button is offered only if the status yields a call URL that may be opened.
        if (const auto call = status.callURL(); call && isOpenableDirectContactURL(*call)) {
            auto* button = new OrvButton(dcq(DirectContactText::wishCall()), OrvButtonStyle::secondary, banner);
            button->setObjectName("dc-failure-call");
            // The URL is captured by value, since the local optional is gone when the button is
            // clicked.
            connect(button, &QPushButton::clicked, this, [this, url = *call] { open(url); });
            banner->actions()->addWidget(button);
        }
        failureArea->layout()->addWidget(banner);
    }
    sendButton->setText(dcq(sendTitle(*store)));
    sendButton->setEnabled(store->canSend());
    // The titles differ in length, so the layout is told to ask for the button's size again.
    sendButton->updateGeometry();
}

} // namespace orv::ui
