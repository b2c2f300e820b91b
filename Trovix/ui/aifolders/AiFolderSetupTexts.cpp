/*
 * Looks up the wording of the setup pages in two stages: first the application's translations,
 * then a built-in English table. A key that neither knows is returned as it is, so a misspelt key
 * shows up on the page instead of leaving a blank.
 */
#include "Trovix/ui/aifolders/AiFolderSetupTexts.hpp"

#include <QCoreApplication>

#include <string_view>
#include <unordered_map>

namespace trovix::ui {

namespace {

// The views in the map point at string literals, which live as long as the program, so nothing is
// copied. Keys added here must be literals too, or otherwise outlive the map. If a key is listed
// twice, only one of its texts is kept.
const std::unordered_map<std::string_view, const char*>& englishSetupTexts() {
    // Built on the first call and then reused, so later lookups don't construct the map again.
    static const std::unordered_map<std::string_view, const char*> texts{
        {"aiFolderSetupIntroTitle", "Set up an AI folder"},
        {"aiFolderSetupIntroDescription",
         "An AI folder sorts the documents you put into it: outgoing invoices are told apart from incoming ones by "
         "your company's data and identifiers."},
        {"aiFolderSetupSelectFolder", "Select Folder"},
        {"aiFolderSetupSelectFolderDescription", "Choose an empty folder that becomes the AI folder."},
        {"aiFolderSetupFolderStructuresTitle", "Folder structures"},
        {"aiFolderSetupFolderStructuresDescription",
         "Documents are processed automatically and filed into a clear folder structure."},
        {"aiFolderSetupAddSourceFolderTitle", "Add source folders"},
        {"aiFolderSetupAddSourceFolderDescription", "Further folders can belong to the AI folder and are searchable."},
        {"aiFolderSetupBeginButton", "Begin"},
        {"aiFolderSetupStep1Of3", "Step 1 of 3"},
        {"aiFolderSetupPage2Description", "Choose the folder that becomes the AI folder."},
        {"aiFolderSetupPage2FilesAutoProcessed", "Files in this folder are processed automatically."},
        {"generalOptional", "Optional"},
        {"aiFolderSetupPage2AdditionalFoldersDescription",
         "Add further folders that belong to this AI folder. They are added as searchable folders."},
        {"generalNextButton", "Next"},
        {"aiFolderSetupMoveUnprocessableFiles", "Move files that cannot be processed"},
        {"aiFolderSetupStep2Of3", "Step 2 of 3"},
        {"aiFolderSetupPage3Description", "Your company's data tells your outgoing documents from incoming ones."},
        {"aiFolderSetupCompanyNameLabel", "Company name"},
        {"aiFolderSetupProvideCompleteDataDescription", "Please give the complete data."},
        {"aiFolderSetupAddressLabel", "Address"},
        {"aiFolderSetupSeparatedByCommaOrSpace", "Separated by comma or space"},
        {"aiFolderSetupAdditionalIdentifiersLabel", "Further identifying details"},
        {"aiFolderSetupAdditionalFeaturesPlaceholder", "VAT number, tax number, bank details …"},
        {"aiFolderSetupStep3Of3", "Step 3 of 3"},
        {"aiFolderSetupPage4Description",
         "Enter identifiers that appear on every one of your outgoing invoices, such as your VAT number. Test an "
         "identifier on a sample invoice."},
        {"aiFolderSetupInvoiceIdentifierPlaceholder", "Identifier of your outgoing invoices"},
        {"invoiceIdentifierTestHint", "Test with a sample invoice"},
        {"generalSuccess", "Success"},
        {"aiFolderSetupOutgoingInvoiceRecognized", "The sample was recognised as an outgoing invoice."},
        {"aiFolderSetupOutgoingInvoiceNotRecognized",
         "The sample was not recognised as an outgoing invoice. Not found:"},
        {"aiFolderSetupCompletedTitle", "Setup complete"},
        {"aiFolderSetupFinalAllFilesProcessed", "All files in the AI folder are processed automatically."},
        {"aiFolderSetupSelectedFolder", "Selected folder:"},
        {"aiFolderSetupFinalDragDropInfo", "Drop files onto the AI folder in the sidebar to add them."},
        {"aiFolderSetupFinalFinderChangesInfo", "Changes made in the file manager are picked up automatically."},
        {"aiFolderSetupLetsGoButton", "Let's Go"},
    };
    return texts;
}

} // namespace

// The key must be a non-null, null-terminated string, because its length is measured for the
// lookup. For example, "generalNextButton" gives the translated text if there is one, and
// otherwise "Next".
QString aiFolderSetupText(const char* key) {
    // The context "Localizable" has to match the one in the loaded translations, or no key is
    // found there.
    const QString translated = QCoreApplication::translate("Localizable", key);
    // Qt returns the source text when it has no translation, so getting the key back means it is
    // unknown. A translation that is identical to its key is treated the same way and falls
    // through to the English table.
    if (translated != QLatin1String(key)) return translated;
    const auto& texts = englishSetupTexts();
    // The key is turned into a view for this search, so the text is compared and not the pointer.
    const auto found = texts.find(key);
    // Decoding as UTF-8 matters because some texts contain characters outside ASCII, such as the
    // ellipsis in the placeholder for additional features.
    return QString::fromUtf8(found == texts.end() ? key : found->second);
}

} // namespace trovix::ui
