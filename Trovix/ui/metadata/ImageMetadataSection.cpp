/*
 * Draws the metadata block of the info panel as a view over its model. The header with the edit
 * button is built once; everything under it sits in one body widget that is thrown away and built
 * anew each time the model signals a change. setUrl therefore only hands the file to the model,
 * and what appears follows from that signal. While the model loads or has nothing to show, the
 * body is a single status line; otherwise each row becomes a map link, a line of stars or a label
 * with its value.
 */
#include "Trovix/ui/metadata/ImageMetadataSection.hpp"

#include "Trovix/ui/metadata/EditorWidgets.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"
#include "Trovix/ui/metadata/MetadataTexts.hpp"
#include "Trovix/models/detail/LocalizedStringKey.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace trovix::ui::metadata {

namespace {

// Labels arrive as text keys and are translated only for display. The raw key goes on serving in
// the value's object name, which therefore stays the same in every language.
QString rowLabelText(const std::string& key) {
    return models::detail::LocalizedStringKey(QString::fromStdString(key)).localizedText();
}

} // namespace

ImageMetadataSection::ImageMetadataSection(const style::PimStyle& style, platform::SettingsStore& settings,
                                           QWidget* parent)
    : QWidget(parent), style(style), settings(settings), column(new QVBoxLayout(this)) {
    setObjectName("ImageMetadataSection");
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Read before the header is built, because the header and the later rebuilds take their text
    // sizes from it.
    fontSize = settings.doubleValue(SettingsKeys::listFontSizeKey, 13);

    auto* header = new QHBoxLayout;
    header->addWidget(styledLabel(
        metadataText("exifSectionImage"), fontSize, [&style] { return ula::views::toQColor(style.primaryOrLabel()); },
        true));
    header->addStretch();
    auto* edit = new QToolButton;
    edit->setObjectName("exifEditButton");
    edit->setAutoRaise(true);
    edit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    edit->setIcon(ula::views::symbolIcon("pencil", ula::views::toQColor(style.tint())));
    edit->setText(metadataText("exifEditButton"));
    edit->setToolTip(metadataText("exifEditMetadataTooltip"));
    // The address is asked for at the click, not captured here, so the button opens the file set
    // last. With no file set yet the click does nothing. The window gets references to the style
    // and settings objects themselves, so it may outlive this section.
    connect(edit, &QToolButton::clicked, this, [this] {
        if (!model_.url().empty())
            ExifEditorWindowController::show(model_.url(), {this->style, this->settings,
                                                            trovix::metadata::MetadataPresetStore::shared()});
    });
    header->addWidget(edit);
    column->addLayout(header);
    connect(&model_, &models::metadata::ImageMetadataSectionModel::changed, this, &ImageMetadataSection::rebuild);
    // No change has been signalled yet, so the first body is built by hand.
    rebuild();
}

void ImageMetadataSection::setUrl(const std::filesystem::path& url, std::function<platform::UniqueFd()> open) {
    model_.setUrl(url, std::move(open));
}

void ImageMetadataSection::rebuild() {
    // On the first call body is null and the delete does nothing. Later it takes the old rows with
    // their connections along and leaves the column, so the new body lands in the same place under
    // the header. A widget inside body must not trigger a rebuild directly from its own signal: it
    // would be deleted while still emitting.
    delete body;
    body = new QWidget;
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    column->addWidget(body);
    // The init capture refers to the style object, not to this function's locals, so these
    // functions remain usable after rebuild returns.
    const auto primary = [&style = style] { return ula::views::toQColor(style.primaryOrLabel()); };
    const auto secondary = [&style = style] { return ula::views::toQColor(style.secondary()); };
    // Loading is asked first for the text, so a file still being read isn't reported as having no
    // metadata.
    if (model_.isLoading() || model_.hasNoMetadata()) {
        auto* status = styledLabel(metadataText(model_.isLoading() ? "exifLoading" : "exifNoMetadata"), fontSize - 1,
                                   secondary);
        status->setObjectName("exifStatus");
        rows->addWidget(status);
        return;
    }
    for (const auto& row : model_.rows()) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        if (row.kind == models::metadata::SectionRowKind::mapLink) {
            auto* link =
                new QPushButton(ula::views::symbolIcon("globe", QPalette::Highlight), metadataText("exifOpenOnMap"));
            link->setObjectName("exifOpenOnMap");
            link->setFlat(true);
            link->setCursor(Qt::PointingHandCursor);
            ula::views::followStyleSheet(link,
                                         [&style = style] { return linkButtonSheet(style, "text-align: left;"); });
            // Worked out once per rebuild from the pattern in the settings. Without an address the
            // link stays visible but disabled.
            const auto address = models::metadata::mapLinkAddress(
                settings.stringValue(models::metadata::mapLinkPatternKey, models::metadata::defaultMapLinkPattern), row.latitude, row.longitude);
            link->setEnabled(address.has_value());
            connect(link, &QPushButton::clicked, this, [address] {
                if (address)
                    QThreadPool::globalInstance()->start([target = *address] { ula::openWithDefaultApplication(target); });
            });
            // The 110 of the label column plus the 8 of spacing, so the link starts where the
            // values start.
            line->addSpacing(118);
            line->addWidget(link);
            line->addStretch();
            rows->addLayout(line);
            continue;
        }
        auto* label = styledLabel(rowLabelText(row.label), fontSize - 1, secondary);
        label->setFixedWidth(110);
        label->setWordWrap(true); // a long name takes a second line rather than losing its start
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        line->addWidget(label, 0, Qt::AlignTop);
        if (row.kind == models::metadata::SectionRowKind::rating) {
            auto* stars = new QHBoxLayout;
            stars->setSpacing(1);
            // Five stars are drawn whatever the rating: with filledStars 3, indexes 0 to 2 are
            // filled and 3 and 4 are not.
            for (int i = 0; i < 5; ++i) {
                auto* star = new QLabel;
                star->setPixmap(starPixmap(static_cast<int>(fontSize - 2), i < row.filledStars, secondary()));
                stars->addWidget(star);
            }
            line->setSpacing(2);
            line->addLayout(stars);
            line->addStretch();
        } else {
            auto* value = styledLabel(QString::fromStdString(row.value), fontSize - 1, primary);
            value->setObjectName("exif " + QString::fromStdString(row.label));
            value->setWordWrap(true);
            if (row.selectable) {
                value->setTextInteractionFlags(Qt::TextSelectableByMouse);
                // Selectable values are held to three lines of their own font: a line spacing of
                // 16 gives a limit of 48 pixels.
                const QFontMetrics metrics(value->font());
                value->setMaximumHeight(metrics.lineSpacing() * 3);
            }
            line->addWidget(value, 1, Qt::AlignTop);
        }
        rows->addLayout(line);
    }
}

} // namespace trovix::ui::metadata
