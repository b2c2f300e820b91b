#include "Trovix/ui/sheets/SheetPresenter.hpp"

#include "UlaViews/PanelKeys.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace trovix::ui {

namespace {

/// A dialog that leaves Escape to its sheet: the sheets close on Escape in
/// their own way, or not at all.
class SheetWindow : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) return event->accept();
        QDialog::keyPressEvent(event);
    }
};

} // namespace

SheetPresenter::SheetPresenter(ModalSheetContext context) : context(std::move(context)) {}

SheetPresenter::~SheetPresenter() {
    if (sheet) delete sheet.data();
}

void SheetPresenter::begin(QWidget* window, models::sheets::ModalSheetViewStates state, int fontPointSize,
                           std::function<void()> ended) {
    auto* dialog = new SheetWindow(window);
    dialog->setObjectName(QString::fromUtf8(name(state).data(), static_cast<int>(name(state).size())));
    dialog->setWindowTitle(window ? window->windowTitle() : QString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The sheet's controls take the style's palette, whatever the rest of the
    // application has.
    const auto applyPalette = [dialog, &style = context.style] { dialog->setPalette(ula::views::paletteFor(style)); };
    applyPalette();
    QObject::connect(&context.style, &ula::viewmodels::UlaStyle::styleChanged, dialog, applyPalette);
    QFont font = dialog->font();
    font.setPointSize(fontPointSize);
    dialog->setFont(font);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = makeModalSheet(state, context, dialog);
    layout->addWidget(content);
    if (content->minimumSize() == content->maximumSize() && content->minimumWidth() > 0) {
        dialog->setFixedSize(content->minimumSize());
    } else {
        dialog->resize(
            content->minimumSize().expandedTo(QSize(sheetWidth, sheetHeight)).boundedTo(content->maximumSize()));
    }
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, ended = std::move(ended)](int) {
        // An ended sheet is no longer the current one, though Qt deletes its
        // window only later.
        if (sheet == dialog) sheet = nullptr;
        if (ended) ended();
    });
    // The window under the sheet gets its focus back where it was.
    ula::views::returnFocusOnHide(dialog);
    sheet = dialog;
    dialog->open();
}

void SheetPresenter::end() {
    if (sheet) sheet->done(QDialog::Rejected);
}

} // namespace trovix::ui
