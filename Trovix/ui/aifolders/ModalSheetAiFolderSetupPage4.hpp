#pragma once
// The setup's identifier page ("Step 3 of 3"): one row per invoice
// identifier (InvoiceIdentifierView), the add button (0.1 s after its tap a
// new empty identifier) and "Next", present only while some identifier has
// at least 6 characters; it closes the sheet and asks for the final page at
// once. Dragging the page moves the main window.
//
// The list shows up to 2 rows directly and 3 or more in a scroll area, which
// shows the last row when it appears and 0.5 s after the list grew.
//
// Each row edits one identifier in a 60-pixel editor, writing every change to
// the model; its test button runs the identifier test: the page is busy, 0.5 s
// later a file dialog asks for a sample, the sample is read off the main
// thread, and the result comes as an alert: "generalSuccess" /
// "aiFolderSetupOutgoingInvoiceRecognized", or "Warning" /
// "aiFolderSetupOutgoingInvoiceNotRecognized" with the missing token (or
// "?") on a new line. An answer that comes after the page was closed is
// dropped. Main thread.

#include "Trovix/aifolders/AiFolderProcessingHelpers.hpp"
#include "Trovix/aifolders/AiFolderSetup.hpp"
#include "Trovix/ui/aifolders/AiFolderSetupPages.hpp"

#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace ula::views {
class BusyOverlay;
}

namespace trovix::models::aifolders {
class AiFolderSetupViewModel;
}

namespace trovix::ui {

class SetupTextEditor;

class InvoiceIdentifierView : public QWidget {
    Q_OBJECT
public:
    static constexpr int editorHeight = 60;

    InvoiceIdentifierView(const style::PimStyle& style, models::aifolders::AiFolderSetupViewModel& model,
                          ula::Uuid itemId, const QString& textEditorContent, const QString& placeholderText,
                          std::function<void()> callBackTest, std::function<void()> callBackRemove,
                          QWidget* parent = nullptr);

    const ula::Uuid& itemId() const { return id; }
    SetupTextEditor* editor() const { return textEditor; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const style::PimStyle& style;
    const ula::Uuid id;
    SetupTextEditor* textEditor;
};

/// The identifier list: plain with up to 2 rows, scrolling with more.
class ModalSheetAiFolderSetupPage4ItemsView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t scrollingRowCount = 3;
    static constexpr double scrollDelaySeconds = 0.5;

    ModalSheetAiFolderSetupPage4ItemsView(const style::PimStyle& style,
                                          models::aifolders::AiFolderSetupViewModel& model,
                                          std::function<void(const aifolders::InvoiceIdentifierItem&)> startTest,
                                          QWidget* parent = nullptr);

    /// The scroll area while the list scrolls; nullptr otherwise.
    QScrollArea* scrollArea() const { return scroll; }
    std::vector<InvoiceIdentifierView*> rows() const;

private:
    void rebuild();
    void scrollToLastIdentifier();

    const style::PimStyle& style;
    models::aifolders::AiFolderSetupViewModel& model;
    const std::function<void(const aifolders::InvoiceIdentifierItem&)> startTest;
    std::vector<std::string> shownIds;
    std::size_t invoiceIdentifierItemsCountOld = 0;
    QVBoxLayout* layout;
    QWidget* list = nullptr;
    QScrollArea* scroll = nullptr;
};

class ModalSheetAiFolderSetupPage4 : public QWidget {
    Q_OBJECT
public:
    static constexpr double addDelaySeconds = 0.1;
    static constexpr double testDelaySeconds = 0.5;

    ModalSheetAiFolderSetupPage4(const AiFolderPageContext& context, QWidget* parent = nullptr);

    /// Some identifier has 6 characters or more.
    bool canContinue() const;
    bool isBusy() const;
    /// Tests `item`'s identifier on a sample the user chooses.
    void startIdentifierTest(const aifolders::InvoiceIdentifierItem& item);

private:
    void updateNext();
    void setBusy(bool value);
    void showTestResult(const aifolders::AiContextCheckResult& result);

    const AiFolderPageContext context;
    models::aifolders::AiFolderSetupViewModel& model;
    ula::views::BusyOverlay* overlay;
    QWidget* next;
};

} // namespace trovix::ui
