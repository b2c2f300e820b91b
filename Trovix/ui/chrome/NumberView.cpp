/*
 * Lays out the given content at the left and a smaller number label at the right edge.
 */
#include "Trovix/ui/chrome/NumberView.hpp"

#include "Trovix/ui/chrome/PimViewModifiers.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

namespace trovix::ui {

NumberView::NumberView(const style::PimStyle& style, QWidget* content, long long numberTag, QWidget* parent)
    : QWidget(parent), tagLabel(new QLabel(QCoreApplication::translate("Trovix", "#%1").arg(numberTag))) {
    QFont subheadline = tagLabel->font();
    // Three quarters of the line height in whole pixels, at least 9: 20 gives 15, 10 gives 7 and
    // so 9.
    subheadline.setPixelSize(std::max(9, QFontMetrics(font()).height() * 3 / 4));
    tagLabel->setFont(subheadline);
    applyPimSecondary(tagLabel, style);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The layout makes this view the parent of `content`, which is then deleted with it.
    row->addWidget(content);
    row->addStretch(1);
    row->addWidget(tagLabel);
}

} // namespace trovix::ui
