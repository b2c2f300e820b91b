/*
 * Builds a settings pane whose toggles are bound to a MoreOptionsModel and whose buttons run
 * either an injected action or a chain of alerts. An alert reports the index of the pressed button
 * to a callback, and the callback starts the next step, often after a short delay, so a chain is
 * spread over several small methods instead of one blocking function. Changing the data folder and
 * resetting the data both lead to quitApplication. The callbacks and the store in Actions are
 * optional and are tested before use, so the pane also works with some of them unset.
 */
#include "Trovix/preferences/MoreOptionsPreferencesView.hpp"

#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "OrvFeedbackKitUI/FeedbackSheet.hpp"
#include "OrvFeedbackKitUI/FeedbackViews.hpp"
#include "Trovix/preferences/OfficeConversionSettingsSection.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace trovix::preferences {

namespace {

/// Runs `work` on the main queue `seconds` from now, while `owner` lives.
void afterDelay(QObject* owner, double seconds, std::function<void()> work) {
    // The QPointer turns null when the owner is destroyed, so work still waiting at that moment is
    // dropped. The callers rely on this, because their lambdas hold a bare `this`.
    QPointer<QObject> alive(owner);
    ula::runOnMainQueue(seconds, false, [alive, work = std::move(work)] {
        if (alive) work();
    });
}

} // namespace

// The style is kept by reference and must outlive the pane. The parameter `actions` is moved from
// in the initialiser list, so the body has to write `this->actions` to reach the member; the plain
// name would mean the emptied parameter.
MoreOptionsPreferencesView::MoreOptionsPreferencesView(const style::PimStyle& style, Actions actions,
                                                       platform::SettingsStore& settings, QWidget* parent)
    : TabItemView(parent), style(style), actions(std::move(actions)), state(settings) {
    setObjectName("MoreOptionsPreferencesView");
    auto* col = column();
    models::preferences::MoreOptionsModel* m = &state;

    for (const auto& toggle : models::preferences::MoreOptionsModel::toggles()) {
        // Copied out of the loop variable, because the two lambdas below run long after the loop
        // has ended.
        const models::preferences::BoolSetting setting = toggle.setting;
        auto* box = boundCheckBox(
            style, tr(toggle.label), QString::fromUtf8(setting.key), m, &models::preferences::MoreOptionsModel::changed,
            [m, setting] { return m->value(setting); }, [m, setting](bool on) { m->setValue(setting, on); });
        col->addWidget(numberedRow(style, rowLine({box}), toggle.row, preferencesText(toggle.help)));
    }
    col->addWidget(new SettingsDivider(style));
    col->addWidget(new OfficeConversionSettingsSection(style, settings));
    col->addWidget(new SettingsDivider(style));

    // The excluded extensions: no other control opens their sheet.
    auto* excluded = new ui::PimButton(style, tr("Excluded File Extensions …"), std::nullopt, [this] {
        // Looked up at the click, and without a showModalSheet callback the button does nothing.
        if (this->actions.showModalSheet)
            this->actions.showModalSheet(models::sheets::ModalSheetViewStates::exludePathExtensionsFromIndex);
    });
    excluded->setObjectName("excludedFileExtensions");
    col->addWidget(
        numberedRow(style, rowLine({excluded}), 9206, tr("Files with these extensions are listed but not indexed.")));
    col->addWidget(new SettingsDivider(style));

    // 9209: the data folder.
    auto* folderBlock = new QWidget;
    auto* folderLayout = new QVBoxLayout(folderBlock);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    auto* choose =
        new ui::PimButton(style, preferencesText("App Data Folder"), std::nullopt, [this] { changeDataFolder(); });
    choose->setObjectName("appDataFolder");
    auto* backToDefault =
        new ui::PimButton(style, preferencesText("Default"), std::nullopt, [this] { returnToDefaultFolder(); });
    backToDefault->setObjectName("appDataFolderDefault");
    // The visible text does not say which setting goes back to its default, so the name for
    // assistive tools is derived from the neighbouring button's text.
    backToDefault->setAccessibleName(defaultButtonName(choose->text()));
    // showState() dereferences this pointer, so it has to be set before the first call at the end
    // of the constructor.
    defaultFolder = backToDefault;
    folderLayout->addWidget(rowLine({choose, backToDefault}));
    folderPath = new QPushButton(QString::fromStdString(models::preferences::MoreOptionsModel::dataFolder().string()));
    folderPath->setObjectName("dataFolderPath");
    folderPath->setFlat(true);
    folderPath->setCursor(Qt::PointingHandCursor);
    QFont footnote = folderPath->font();
    // Scales the button's own font: 13 points become 11.05.
    footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
    folderPath->setFont(footnote);
    // The capture binds to the style object itself, so each run of the lambda reads the colour of
    // the current look. HexArgb writes the alpha first, for example #ffff0000 for opaque red, a
    // form that Qt style sheets accept.
    ula::views::followStyleSheet(folderPath, [&look = style] {
        return QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; color: %1; }")
            .arg(ula::views::toQColor(look.primaryOrLabel()).name(QColor::HexArgb));
    });
    // The folder is asked for at the click and not captured here.
    connect(folderPath, &QPushButton::clicked, this,
            [] { ula::revealInFinder(models::preferences::MoreOptionsModel::dataFolder()); });
    folderLayout->addWidget(rowLine({folderPath}));
    col->addWidget(numberedRow(style, folderBlock, 9209, tr("The folder that holds all the index and cache data.")));
    col->addWidget(new SettingsDivider(style));

    // 9281, 9282: feedback and direct contact.
    // "Feedback & Support": the ampersand doubled, or the button would take it as its mnemonic.
    auto* feedback = new ui::PimButton(style, orv::ui::FeedbackSheet::title().replace('&', "&&"), std::nullopt, [this] {
        // The unread focus is worked out at the click, so replies that came in after the pane was
        // built count too.
        if (const auto& store = this->actions.feedbackStore)
            store->open(store->latestUnreadFocus());
        else if (this->actions.showModalSheet)
            this->actions.showModalSheet(models::sheets::ModalSheetViewStates::supportTicket);
    });
    feedback->setObjectName("feedback");
    // Stays null without a store, and the row below then holds the feedback button alone.
    QWidget* badge = this->actions.feedbackStore ? new orv::ui::FeedbackBadge(this->actions.feedbackStore) : nullptr;
    if (badge) badge->setObjectName("feedbackBadge");
    col->addWidget(numberedRow(style, badge ? rowLine({feedback, badge}) : rowLine({feedback}), 9281,
                               tr("Have any ideas, encountered any bugs, or have suggestions? Simply reach out to me, "
                                  "and consider it handled.")));
    auto* contact = new ui::PimButton(style, preferencesText("dc.button"), std::nullopt, [this] {
        if (this->actions.showModalSheet)
            this->actions.showModalSheet(models::sheets::ModalSheetViewStates::directContact);
    });
    contact->setObjectName("directContact");
    col->addWidget(numberedRow(style, rowLine({contact}), 9282, preferencesText("dc.subtitle")));
    col->addWidget(new SettingsDivider(style));

    // 9290: reset.
    auto* reset = new ui::PimButton(style, preferencesText("Reset App Data"), std::nullopt, [this] { resetAppData(); });
    reset->setObjectName("resetAppData");
    // The look's red through the palette, set after the button's own
    // colours: a style sheet would hold on to the button face of the look it
    // was applied in.
    ula::views::followLook(reset, [reset] {
        QPalette palette = reset->palette();
        // A palette keeps separate colours per group. With Active alone, the red would be lost as
        // soon as the window is inactive or the button disabled.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::ButtonText, ula::views::statusColor(ula::views::StatusColor::red));
        reset->setPalette(palette);
    });
    col->addWidget(numberedRow(style, rowLine({reset}), 9290, preferencesText("Reset App Data Help")));

    connect(m, &models::preferences::MoreOptionsModel::changed, this, [this] { showState(); });
    // The signal reports later changes, so the first state has to be shown by hand.
    showState();
}

void MoreOptionsPreferencesView::showState() {
    // Without a chosen folder the default is already in use and there is nothing to return to.
    defaultFolder->setEnabled(models::preferences::MoreOptionsModel::hasChosenDataFolder());
}

// `answered` receives an index into `buttons`, and whatever depends on the answer belongs in it.
// `destructive` is an index into the same list: the reset alerts pass 0 for "Delete All Data", the
// others pass -1 because none of their buttons is destructive. An empty `answered` suits alerts
// that need no next step.
QMessageBox* MoreOptionsPreferencesView::ask(QMessageBox::Icon icon, const QString& message, const QString& text,
                                             const QStringList& buttons, int destructive,
                                             std::function<void(int)> answered) {
    return askWindowModal(this, icon, message, text, buttons, destructive, std::move(answered));
}

void MoreOptionsPreferencesView::changeDataFolder() {
    ask(QMessageBox::Warning, preferencesText("Info"),
        preferencesText("It is not recommended to change this setting.\n\nYou need to restart the app if you change "
                        "the app data location.\n\nPlease be aware that all your previous index data is no longer "
                        "valid.\n\n"),
        {preferencesText("Choose Folder"), preferencesText("Cancel")}, -1, [this](int button) {
            // Index 0 is "Choose Folder". The tiny delay opens the chooser from a later turn of
            // the event loop, after this callback has returned.
            if (button == 0) afterDelay(this, 0.01, [this] { chooseDataFolder(); });
        });
}

// A missing callback or a cancelled choice ends here, before the model is touched.
void MoreOptionsPreferencesView::chooseDataFolder() {
    if (!actions.chooseFolder) return;
    const auto chosen = actions.chooseFolder();
    if (!chosen) return;
    // Without the callback the model is given an empty list of bookmarked folders.
    const auto bookmarked =
        actions.bookmarkedFolders ? actions.bookmarkedFolders() : std::vector<std::filesystem::path>{};
    const auto result = state.chooseDataFolder(*chosen, bookmarked);
    showState();
    switch (result.outcome) {
    case models::preferences::MoreOptionsModel::DataFolderOutcome::conflict:
        // The message is copied into the lambda, because `result` is gone when the alert appears
        // half a second later.
        afterDelay(this, 0.5, [this, text = result.message] {
            ask(QMessageBox::Warning, preferencesText("Invalid Folder."), text, {preferencesText("Cancel")}, -1, {});
        });
        break;
    case models::preferences::MoreOptionsModel::DataFolderOutcome::notSaved:
        ask(QMessageBox::Critical, tr("The data folder was not changed."), result.message, {preferencesText("OK")}, -1,
            {});
        break;
    case models::preferences::MoreOptionsModel::DataFolderOutcome::saved:
        // The restart alert is reached only when the model reports the folder as saved; the other
        // two outcomes leave the application running.
        afterDelay(this, 1.0, [this] { showRestartAlert(); });
        break;
    }
}

void MoreOptionsPreferencesView::returnToDefaultFolder() {
    ask(QMessageBox::Warning, preferencesText("Info"),
        preferencesText("Reset the app data folder to the default value?\n\nPlease restart the app after changing its "
                        "data location."),
        {QStringLiteral("Reset"), preferencesText("Cancel")}, -1, [this](int button) {
            // An answer other than index 0, "Reset", leaves the setting as it is.
            if (button != 0) return;
            state.resetDataFolder();
            // Reads again whether a folder is chosen, which decides if the default button stays
            // enabled.
            showState();
            afterDelay(this, 0.25, [this] { showRestartAlert(); });
        });
}

// The callback ignores the index, so answering the alert quits in any case, provided
// quitApplication is set.
void MoreOptionsPreferencesView::showRestartAlert() {
    ask(QMessageBox::Warning, preferencesText("Restart Required"),
        preferencesText("You need to manually reopen the app."), {preferencesText("Close App")}, -1, [this](int) {
            if (actions.quitApplication) actions.quitApplication();
        });
}

// Just the first of two questions. The model is not touched here, and a confirmed answer leads to
// confirmResetAppData().
void MoreOptionsPreferencesView::resetAppData() {
    ask(QMessageBox::Critical, preferencesText("Reset App Data"), preferencesText("Reset App Data Warning"),
        {preferencesText("Delete All Data"), preferencesText("Cancel")}, 0, [this](int button) {
            if (button == 0) afterDelay(this, 0.25, [this] { confirmResetAppData(); });
        });
}

void MoreOptionsPreferencesView::confirmResetAppData() {
    ask(QMessageBox::Critical, preferencesText("Delete All Data"), preferencesText("Reset App Data Confirmation"),
        {preferencesText("Delete All Data"), preferencesText("Cancel")}, 0, [this](int button) {
            if (button != 0) return;
            // The returned optional holds a value on failure, so entering this branch means that
            // the reset did not happen.
            if (const auto failure = state.resetAppData()) {
                ask(QMessageBox::Critical, tr("The app data was not reset."),
                    tr("The data folder could not be moved to the trash, so nothing was removed: %1").arg(*failure),
                    {preferencesText("OK")}, -1, {});
                // Keeps the application running after a failure; quitting is for a completed
                // reset.
                return;
            }
            if (actions.quitApplication) actions.quitApplication();
        });
}

} // namespace trovix::preferences
