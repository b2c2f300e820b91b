/*
 * Collects the company's name, address and details and reveals the later fields as the earlier
 * ones become long enough. Typed text goes straight into the shared setup model; the model's
 * change signals bring it back to the editors and start validate, which reads the model rather
 * than the editors. Visibility thus follows text set from elsewhere as well as typing. The signals
 * are connected before the first validate call, which covers text the model already holds.
 */
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage3.hpp"

#include "Trovix/models/aifolders/AiFolderSetupViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/aifolders/AiFolderSetupTexts.hpp"
#include "Trovix/ui/aifolders/SetupTextEditor.hpp"
#include "Trovix/ui/sheets/BigButtonView.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <QVBoxLayout>

namespace trovix::ui {

namespace {

constexpr std::size_t companyFieldMinimumLength = 6;
constexpr int companyEditorHeight = 80;
constexpr double companyRowPanelOpacity = 0.1;

// The limit itself is included: five characters are too few, six are enough.
bool longEnoughCompanyField(const QString& text) {
    return ula::characterCount(text.toStdString()) >= companyFieldMinimumLength;
}

} // namespace

// The two checks are independent bits, so an address can count as valid while the name does not. A
// name of 7 characters gives 1; with an address of 4 the result stays 1, with one of 10 it becomes
// 1 + 4 = 5.
AiFolderContextValidation validateCompanyContext(const QString& companyName, const QString& companyAddress) {
    AiFolderContextValidation validation;
    if (longEnoughCompanyField(companyName)) validation.insert(AiFolderContextValidation::companyNameValid);
    if (longEnoughCompanyField(companyAddress)) validation.insert(AiFolderContextValidation::companyAddressValid);
    return validation;
}

ModalSheetAiFolderSetupItemView::ModalSheetAiFolderSetupItemView(const style::PimStyle& style, const QString& text,
                                                                 const QString& descriptionText,
                                                                 const QString& descriptionText2,
                                                                 const QString& placeholderText, QWidget* parent)
    : QWidget(parent), style(style) {
    auto* layout = new QVBoxLayout(this);
    auto* label = secondaryLabel(style, descriptionText, this);
    layout->addWidget(label);
    // An empty second text adds no label, so no blank line is left above the editor.
    if (!descriptionText2.isEmpty()) {
        auto* second = secondaryLabel(style, descriptionText2, this);
        QFont small = second->font();
        small.setPointSizeF(small.pointSizeF() - 2);
        second->setFont(small);
        layout->addWidget(second);
    }
    textEditor = new SetupTextEditor(style, text, placeholderText, companyEditorHeight, this);
    textEditor->setObjectName("textEditor");
    // The buddy link ties the label to the editor for keyboard shortcuts and assistive tools.
    label->setBuddy(textEditor);
    layout->addWidget(textEditor);
}

void ModalSheetAiFolderSetupItemView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSheetPanel(painter, QRectF(rect()), style, companyRowPanelOpacity);
}

ModalSheetAiFolderSetupPage3::ModalSheetAiFolderSetupPage3(const AiFolderPageContext& context, QWidget* parent)
    : QWidget(parent), model(context.gs.aiFolderSetupViewModel()) {
    setFixedWidth(aiFolderPageWidth);
    useSheetBackground(this, context.style);
    const auto& style = context.style;
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(sheetTitle(style, aiFolderSetupText("aiFolderSetupStep2Of3"), this));
    layout->addWidget(secondaryLabel(style, aiFolderSetupText("aiFolderSetupPage3Description"), this));

    auto* nameRow = new ModalSheetAiFolderSetupItemView(
        style, model.companyName(), aiFolderSetupText("aiFolderSetupCompanyNameLabel"),
        aiFolderSetupText("aiFolderSetupProvideCompleteDataDescription"),
        aiFolderSetupText("aiFolderSetupCompanyNameLabel"), this);
    nameRow->setObjectName("companyNameRow");
    layout->addWidget(nameRow);
    addressRow = new ModalSheetAiFolderSetupItemView(style, model.companyAddress(),
                                                     aiFolderSetupText("aiFolderSetupAddressLabel"),
                                                     aiFolderSetupText("aiFolderSetupSeparatedByCommaOrSpace"),
                                                     aiFolderSetupText("aiFolderSetupAddressLabel"), this);
    addressRow->setObjectName("companyAddressRow");
    layout->addWidget(addressRow);

    // Holds the details row and "Next" together, so one visibility switch in validate covers both
    // and the user cannot go on before name and address are long enough.
    detailsSection = new QWidget(this);
    auto* details = new QVBoxLayout(detailsSection);
    details->setContentsMargins(0, 0, 0, 0);
    auto* detailsRow = new ModalSheetAiFolderSetupItemView(
        style, model.companyDetails(), aiFolderSetupText("aiFolderSetupAdditionalIdentifiersLabel"),
        aiFolderSetupText("aiFolderSetupSeparatedByCommaOrSpace"),
        aiFolderSetupText("aiFolderSetupAdditionalFeaturesPlaceholder"), detailsSection);
    detailsRow->setObjectName("companyDetailsRow");
    details->addWidget(detailsRow);
    auto& host = context.host;
    auto* next = new BigButtonView(
        style, aiFolderSetupText("generalNextButton"),
        [&host] {
            handOverAiFolderSetup(host, models::sheets::ModalSheetViewStates::aiFolderSetupPage4, handOverSeconds);
        },
        std::nullopt, detailsSection);
    next->setObjectName("nextButton");
    details->addWidget(next);
    layout->addWidget(detailsSection);
    layout->addStretch(1);

    // Ties one editor to one model property in both directions. The links form a loop: an edit
    // calls the setter, whose change signal calls showText on the same editor. It comes to rest
    // only if an unchanged text raises no new signal, so a property added here must keep to that.
    const auto bind = [this](SetupTextEditor* editor,
                             void (models::aifolders::AiFolderSetupViewModel::*set)(const QString&),
                             QString (models::aifolders::AiFolderSetupViewModel::*get)() const,
                             void (models::aifolders::AiFolderSetupViewModel::*changed)()) {
        connect(editor, &QPlainTextEdit::textChanged, this,
                [this, editor, set] { (model.*set)(editor->toPlainText()); });
        connect(&model, changed, editor, [this, editor, get] { editor->showText((model.*get)()); });
    };
    bind(nameRow->editor(), &models::aifolders::AiFolderSetupViewModel::setCompanyName,
         &models::aifolders::AiFolderSetupViewModel::companyName,
         &models::aifolders::AiFolderSetupViewModel::companyNameChanged);
    bind(addressRow->editor(), &models::aifolders::AiFolderSetupViewModel::setCompanyAddress,
         &models::aifolders::AiFolderSetupViewModel::companyAddress,
         &models::aifolders::AiFolderSetupViewModel::companyAddressChanged);
    // The details are stored but not validated, so they may stay empty.
    bind(detailsRow->editor(), &models::aifolders::AiFolderSetupViewModel::setCompanyDetails,
         &models::aifolders::AiFolderSetupViewModel::companyDetails,
         &models::aifolders::AiFolderSetupViewModel::companyDetailsChanged);
    connect(&model, &models::aifolders::AiFolderSetupViewModel::companyNameChanged, this,
            &ModalSheetAiFolderSetupPage3::validate);
    connect(&model, &models::aifolders::AiFolderSetupViewModel::companyAddressChanged, this,
            &ModalSheetAiFolderSetupPage3::validate);
    validate();
}

void ModalSheetAiFolderSetupPage3::validate() {
    // Computed afresh on each call, so no bit from an earlier text survives.
    aiFolderContextValidation = validateCompanyContext(model.companyName(), model.companyAddress());
    const bool nameValid = aiFolderContextValidation.contains(AiFolderContextValidation::companyNameValid);
    addressRow->setVisible(nameValid);
    // Needs both bits, since the address bit can be set alone: if the name is cut to five
    // characters while the address still has 20, rawValue is 4, and the address row and this
    // section both hide.
    detailsSection->setVisible(nameValid &&
                               aiFolderContextValidation.contains(AiFolderContextValidation::companyAddressValid));
}

} // namespace trovix::ui
