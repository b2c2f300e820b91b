#pragma once
// The user's transcript blocks in the transcript pane (split mode):
// TranscriptOcrView lists them newest first, or shows the "doc.plaintext"
// symbol when there are none; each TranscriptOcrItemView edits one block in a
// CustomTextEditor (growing with its text between 40 and 200 points), shows
// its number ("#12") when "showTranscriptItemNumbersKey" is on, and offers a
// search for the block's text (or its last selection) and deleting it.
//
// Edits write through to the model at once (it saves); a block already shown
// keeps its editor, so typing is never interrupted by the list's updates.
// Main thread.

#include "Trovix/models/transcript/TranscriptOcrItemsViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QPlainTextEdit>
#include <QWidget>

#include <functional>
#include <map>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace trovix::ui::transcript {

/// The editable text of a block: reports its last selection (kept when it
/// loses focus, while the visible selection goes) and the height its text needs.
class CustomTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int minHeight = 40;
    static constexpr int maxHeight = 200;

    CustomTextEditor(const style::PimStyle& style, double fontSize, QWidget* parent = nullptr);

    const QString& selectedText() const { return selection; }
    /// The height the text needs plus 8, within minHeight ... maxHeight.
    int contentHeight() const;
    /// Replaces the text when it differs and shows its end.
    void setTextFromOutside(const QString& text);

Q_SIGNALS:
    void focusReceived();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyStyle();
    void updateHeight();

    const style::PimStyle& style;
    const double fontSize;
    QString selection;
};

class TranscriptOcrItemView : public QWidget {
    Q_OBJECT
public:
    TranscriptOcrItemView(const style::PimStyle& style, double fontSize,
                          models::transcript::TranscriptOcrItemsViewModel& vm,
                          const models::transcript::TranscriptOcrItem& item, bool showNumber,
                          std::function<void(std::string)> onSearch, std::function<void()> onFocusReset,
                          QWidget* parent = nullptr);

    const ula::Uuid& blockId() const { return id; }
    CustomTextEditor& editor() { return *textEditor; }
    /// The search button's action.
    void search();
    /// The delete button's action.
    void remove();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const style::PimStyle& style;
    models::transcript::TranscriptOcrItemsViewModel& vm;
    const ula::Uuid id;
    const std::string originalText;
    std::function<void(std::string)> onSearch;
    CustomTextEditor* textEditor;
};

class TranscriptOcrView : public QWidget {
    Q_OBJECT
public:
    /// `style`, `settings`, `vm` and `gs` must outlive the view.
    TranscriptOcrView(const style::PimStyle& style, platform::SettingsStore& settings,
                      models::transcript::TranscriptOcrItemsViewModel& vm, state::GlobalStateViewModel& gs,
                      QWidget* parent = nullptr);

    /// The global state's search for a block's text.
    void searchForText(const std::string& text);
    void resetFocus();
    /// The block views in list order.
    std::vector<TranscriptOcrItemView*> blockViews() const;

private:
    void rebuild();

    const style::PimStyle& style;
    platform::SettingsStore& settings;
    models::transcript::TranscriptOcrItemsViewModel& vm;
    state::GlobalStateViewModel& gs;
    QLabel* emptyState;
    QScrollArea* scroll;
    QVBoxLayout* list;
    std::map<ula::Uuid, TranscriptOcrItemView*> views;
};

} // namespace trovix::ui::transcript
