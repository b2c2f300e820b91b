/*
 * Maps a sheet identifier to the widget that shows it. makeModalSheet() first reduces the state to
 * a content kind, build() picks the widget for that kind, and the result is then named after the
 * kind. Kinds whose page builder or store may be absent from the context fall back to
 * notYetBuilt(), a placeholder that still lets the user close the sheet.
 */
#include "Trovix/ui/sheets/ContentViewModalSheets.hpp"

#include "OrvDirectContactUI/DirectContactSheet.hpp"
#include "OrvFeedbackKitUI/FeedbackSheet.hpp"
#include "Trovix/ui/sheets/MailOnboardingSheet.hpp"
#include "Trovix/ui/sheets/ModalSheetExcludeFileExtensionsFromIndexView.hpp"
#include "Trovix/ui/sheets/ModalSheetFolderDropActionSelection.hpp"
#include "Trovix/ui/sheets/ModalSheetKeyboardShortcuts.hpp"
#include "Trovix/ui/sheets/ModalSheetServerConnectionLost.hpp"
#include "Trovix/ui/sheets/ModalSheetViewBusyWithProgress_v2.hpp"
#include "Trovix/ui/sheets/ModalSheetViewNoSpaceLeftOnDisk.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"
#include "Trovix/models/sheets/SheetRouter.hpp"
#include "Platform/SettingsStore.hpp"
#include "UlaViews/BusyIndicatorView.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cstdlib>

namespace trovix::ui {

namespace {

constexpr double spinnerScale = 0.4;

// No close key is added here, unlike in the placeholder below.
QWidget* spinner(const ModalSheetContext& context, QWidget* parent) {
    auto* sheet = new QWidget(parent);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(new ula::views::BusyIndicatorView(context.style.tint(), spinnerScale, sheet), 0, Qt::AlignCenter);
    return sheet;
}

/// A sheet whose view belongs to a part of the application not built yet.
QWidget* notYetBuilt(const ModalSheetContext& context, std::string_view name, QWidget* parent) {
    auto* sheet = new QWidget(parent);
    sheet->setMinimumSize(400, 240);
    useSheetBackground(sheet, context.style);
    auto* layout = new QVBoxLayout(sheet);
    // A string_view need not end in a zero byte, so its length is passed along with the pointer.
    auto* label = secondaryLabel(context.style, QString::fromUtf8(name.data(), static_cast<int>(name.size())), sheet);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(addCloseKey(sheet, context.style, context.host, CloseTiming::atOnce, sheetText("Close")));
    layout->addLayout(buttons);
    return sheet;
}

// The widgets made here are children of `parent`; with a null parent the caller has to take
// ownership of them.
QWidget* build(models::sheets::SheetContent content, const ModalSheetContext& context, QWidget* parent) {
    switch (content) {
    case models::sheets::SheetContent::spinner:
        return spinner(context, parent);
    case models::sheets::SheetContent::processingProgress: {
        std::array<QString, 4> headers;
        // The loop runs over the size of the local array, so processingSheetHeaders must hold at
        // least four entries.
        for (std::size_t i = 0; i < headers.size(); ++i)
            headers[i] = sheetText(models::sheets::processingSheetHeaders[i]);
        return new ModalSheetViewBusyWithProgress_v2(context.style, context.host, context.progressItems, headers,
                                                     parent);
    }
    case models::sheets::SheetContent::noSpaceLeftOnDisk:
        return new ModalSheetViewNoSpaceLeftOnDisk(context.style, context.host, context.freeDiskSpace, parent);
    case models::sheets::SheetContent::serverConnectionLost:
        return new ModalSheetServerConnectionLost(context.style, context.host, parent);
    case models::sheets::SheetContent::empty:
        return new QWidget(parent);
    case models::sheets::SheetContent::keyboardShortcuts:
        return new ModalSheetKeyboardShortcuts(context.style, context.host, parent);
    case models::sheets::SheetContent::mailOnboarding:
        // The empty chooser makes the onboarding sheet fall back to its own folder dialog.
        return new MailOnboardingSheet(context.style, context.host, platform::SettingsStore::standard(), {}, parent);
    case models::sheets::SheetContent::folderDropActionSelection:
        return new ModalSheetFolderDropActionSelection(context.style, context.host, parent);
    case models::sheets::SheetContent::excludePathExtensions:
        return new ModalSheetExcludeFileExtensionsFromIndexView(context.style, context.host,
                                                                platform::SettingsStore::standard(), parent);
    case models::sheets::SheetContent::aiFolderSetup:
    case models::sheets::SheetContent::aiFolderSetupPage2:
    case models::sheets::SheetContent::aiFolderSetupPage3:
    case models::sheets::SheetContent::aiFolderSetupPage4:
    case models::sheets::SheetContent::aiFolderSetupPageFinal:
        // The page builder must not return null, because makeModalSheet() names the result without
        // testing it.
        if (context.aiFolderPages) return context.aiFolderPages(content, parent);
        return notYetBuilt(context, sheetViewName(content), parent);
    case models::sheets::SheetContent::feedback:
        // Both the factory and the store it returns may be empty, and either case ends at the
        // placeholder. The close callback captures the host and not the context, so it does not
        // depend on the context object still existing when the sheet closes.
        if (const auto store = context.feedbackStore ? context.feedbackStore() : nullptr)
            return new orv::ui::FeedbackSheet(
                store, [&host = context.host] { host.closeSheet(); }, {}, parent);
        return notYetBuilt(context, sheetViewName(content), parent);
    case models::sheets::SheetContent::directContact:
        if (const auto store = context.directContactStore ? context.directContactStore() : nullptr)
            return new orv::ui::DirectContactSheet(
                store, [&host = context.host] { host.closeSheet(); }, {}, parent);
        return notYetBuilt(context, sheetViewName(content), parent);
    }
    // The listed cases all return, so this is reached just for a value outside them, where there
    // is no widget to hand back. Leaving out a default lets compilers warn about an enumerator
    // that was added without a case.
    std::abort();
}

} // namespace

QWidget* makeModalSheet(models::sheets::ModalSheetViewStates state, const ModalSheetContext& context, QWidget* parent) {
    const models::sheets::SheetContent content = models::sheets::sheetContent(state);
    QWidget* sheet = build(content, context, parent);
    // The name comes from the content and not from the state, so states that share a content also
    // share an object name.
    const std::string_view name = sheetViewName(content);
    sheet->setObjectName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    return sheet;
}

} // namespace trovix::ui
