/*
 * Lays out the header buttons above a centred notice and colours both from the style. The buttons
 * share one click handler, which acts on the global state, and the view keeps no state of its own.
 * One colouring routine serves the first display and later colour changes alike.
 */
#include "Trovix/ui/list/ListViewRules.hpp"

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace trovix::ui::list {

namespace {

constexpr int title2PixelSize = 22;

} // namespace

ListViewRules::ListViewRules(style::PimStyle& style, state::GlobalStateViewModel& gs, QWidget* parent)
    : QWidget(parent) {
    setObjectName("ListViewRules");
    auto* layout = new QVBoxLayout(this);
    auto* header = new QWidget(this);
    header->setObjectName("ListViewRulesHeader");
    auto* row = new QHBoxLayout(header);
    QList<QToolButton*> buttons;
    for (const char* symbolName : {"plus.circle", "minus.circle", "xmark.circle"}) {
        auto* button = new QToolButton(header);
        // The object name is also the symbol name: the recolouring below reads it back to draw the
        // icon, so renaming a button changes its picture.
        button->setObjectName(symbolName);
        button->setAutoRaise(true);
        button->setIconSize(QSize(title2PixelSize, title2PixelSize));
        // The view is the context object, so the connection ends with it; the handler holds the
        // global state by reference.
        connect(button, &QToolButton::clicked, this, [&gs] {
            if (gs.userinterfaceState() != models::search::UserinterfaceStates::folder)
                gs.setUserinterfaceState(models::search::UserinterfaceStates::folder);
        });
        buttons.push_back(button);
    }
    // The places follow the order of the symbol names in the loop above: plus and minus at the
    // left, the stretch, then xmark at the right.
    row->addWidget(buttons[0]);
    row->addWidget(buttons[1]);
    row->addStretch();
    row->addWidget(buttons[2]);

    auto* notice = new QLabel(tr("No rules available"), this);
    notice->setObjectName("noRulesAvailable");
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);
    layout->addStretch();
    layout->addWidget(notice);
    layout->addStretch();

    // Icons are drawn in a fixed colour and do not follow a palette, so they are made anew for
    // each colour. The button list and the label pointer are captured by value because the routine
    // outlives the constructor.
    const auto recolour = [&style, buttons, notice] {
        const QColor secondary = ula::views::toQColor(style.secondary());
        for (auto* button : buttons)
            button->setIcon(ula::views::symbolIcon(button->objectName().toStdString(), secondary));
        QPalette palette = notice->palette();
        palette.setColor(QPalette::WindowText, secondary);
        notice->setPalette(palette);
    };
    // The signal reports changes alone; without this first call the buttons would have no icon
    // until the colour changes.
    recolour();
    connect(&style, &ula::viewmodels::UlaStyle::colorChanged, this, recolour);
}

} // namespace trovix::ui::list
