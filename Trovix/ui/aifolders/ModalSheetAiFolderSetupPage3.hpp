#pragma once
// The setup's company page ("Step 2 of 3"): the company name row; the address
// row once the name has at least 6 characters; the details row and "Next"
// once the address has at least 6 too. Characters are grapheme clusters and
// nothing is trimmed (six spaces count). Hiding a row keeps its text in the
// model. "Next" closes the sheet and 0.1 s later asks for the identifier page.
// Main thread.

#include "Trovix/ui/aifolders/AiFolderSetupPages.hpp"

#include <QString>

#include <cstdint>

namespace trovix::models::aifolders {
class AiFolderSetupViewModel;
}

namespace trovix::ui {

class SetupTextEditor;

/// Which company fields are long enough.
struct AiFolderContextValidation {
    std::int64_t rawValue = 0;

    static constexpr std::int64_t companyNameValid = 1;
    static constexpr std::int64_t companyAddressValid = 4;

    bool contains(std::int64_t member) const { return (rawValue & member) == member; }
    void insert(std::int64_t member) { rawValue |= member; }
    void remove(std::int64_t member) { rawValue &= ~member; }
    bool operator==(const AiFolderContextValidation&) const = default;
};

/// The validation of a name and an address (6 characters or more each).
AiFolderContextValidation validateCompanyContext(const QString& companyName, const QString& companyAddress);

/// One labelled company field: the label, an optional second line and an
/// editor 80 pixels high with a placeholder.
class ModalSheetAiFolderSetupItemView : public QWidget {
    Q_OBJECT
public:
    ModalSheetAiFolderSetupItemView(const style::PimStyle& style, const QString& text, const QString& descriptionText,
                                    const QString& descriptionText2, const QString& placeholderText,
                                    QWidget* parent = nullptr);

    SetupTextEditor* editor() const { return textEditor; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const style::PimStyle& style;
    SetupTextEditor* textEditor;
};

class ModalSheetAiFolderSetupPage3 : public QWidget {
    Q_OBJECT
public:
    static constexpr double handOverSeconds = 0.1;

    ModalSheetAiFolderSetupPage3(const AiFolderPageContext& context, QWidget* parent = nullptr);

    AiFolderContextValidation validation() const { return aiFolderContextValidation; }

private:
    void validate();

    models::aifolders::AiFolderSetupViewModel& model;
    AiFolderContextValidation aiFolderContextValidation;
    ModalSheetAiFolderSetupItemView* addressRow;
    QWidget* detailsSection;
};

} // namespace trovix::ui
