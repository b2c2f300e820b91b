/*
 * Builds the batch editor's column of apply switches and value controls, grouped into cards that
 * share one view model through a BatchColumnBinder. User input is written straight to the model;
 * the model's change signals then make the binder run its stored update functions, which bring the
 * controls back in line. Handlers that write to the model either listen to signals that only user
 * actions send, or have their control's signals blocked during an update, so showing a value
 * doesn't store it again. The section functions register their updates while they build, and the
 * closing refresh() in makeBatchFieldColumn fills the controls for the first time.
 */
#include "Trovix/ui/metadata/BatchEditorSections.hpp"

#include "Trovix/models/metadata/EditorBindings.hpp"
#include "Trovix/models/metadata/MetadataEdits.hpp"
#include "Trovix/ui/metadata/EditorWidgets.hpp"
#include "Trovix/ui/metadata/MetadataTexts.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <memory>

namespace trovix::ui::metadata {

using trovix::metadata::CameraInfo;
using trovix::metadata::DateTimeInfo;
using trovix::metadata::ExposureInfo;
using trovix::metadata::GpsInfo;
using trovix::metadata::ImageMetadata;
using trovix::metadata::IptcInfo;
using Field = models::metadata::BatchMetadataField;

namespace {

// The length is passed along with the pointer, so exactly size() bytes are converted and nothing
// depends on a terminating zero byte.
QString batchFieldName(Field field) {
    return QString::fromUtf8(rawValue(field).data(), static_cast<int>(rawValue(field).size()));
}

// What the column's controls share: the model, the caption size, and what
// brings every control up to the model after a change.
class BatchColumnBinder : public QObject {
public:
    // Each of the listed signals leads to a full refresh(), so no control has to know which part
    // of the model it depends on. The braced list needs member pointers of one type, so a signal
    // with other parameters has to be connected on its own. The binder is the context object of
    // the connections, which therefore end when it is destroyed.
    BatchColumnBinder(models::metadata::ExifBatchEditorViewModel& model, double fontSize, QObject* parent)
        : QObject(parent), model(model), fontSize(fontSize) {
        for (const auto signal : {&models::metadata::ExifBatchEditorViewModel::editsChanged, &models::metadata::ExifBatchEditorViewModel::enabledFieldsChanged,
                                  &models::metadata::ExifBatchEditorViewModel::isSavingChanged,
                                  &models::metadata::ExifBatchEditorViewModel::dateShiftHoursChanged,
                                  &models::metadata::ExifBatchEditorViewModel::keywordsModeChanged})
            connect(&model, signal, this, [this] { refresh(); });
    }

    // Runs the updates in the order they were registered. Each one reads the model afresh and
    // doesn't rely on another having run. An update must not write to the model: that could send a
    // change signal and enter refresh() again from within the loop.
    void refresh() {
        for (const auto& update : updates) update();
    }

    /// The apply switch of `field`, captioned with the key `label`.
    QCheckBox* applyToggle(Field field, const char* label) {
        auto* toggle = new QCheckBox(metadataText(label));
        toggle->setObjectName("toggle " + batchFieldName(field));
        QFont font = toggle->font();
        font.setPixelSize(static_cast<int>(std::lround(fontSize - 2)));
        toggle->setFont(font);
        // clicked is sent for user clicks but not for setChecked(), so the update below can set
        // the check mark without calling setFieldEnabled() again.
        connect(toggle, &QCheckBox::clicked, this, [this, field](bool on) { model.setFieldEnabled(field, on); });
        // The check mark is taken from the model even right after a click, so the switch ends up
        // showing what the model accepted. Only the switch looks at isSaving(); the value controls
        // depend on their field's switch alone.
        updates.push_back([this, toggle, field] {
            toggle->setChecked(model.isFieldEnabled(field));
            toggle->setEnabled(!model.isSaving());
        });
        return toggle;
    }

    /// `control` editable only while `field` is switched on.
    void governedBy(QWidget* control, Field field) {
        updates.push_back([this, control, field] { control->setEnabled(model.isFieldEnabled(field)); });
    }

    /// A text field of one text of a group of `edits`.
    template <typename Group>
    QLineEdit* textField(Field field, std::optional<Group> ImageMetadata::*group,
                         std::optional<std::string> Group::*member, const QString& placeholder = {}) {
        // The two member pointers pick the group inside ImageMetadata and the text inside that
        // group, for example &ImageMetadata::camera with &CameraInfo::make. One template thus
        // serves camera and IPTC texts alike. They are captured by value, as the lambdas run long
        // after this call has returned.
        return lineField(
            batchFieldName(field), field, placeholder,
            [group, member](const ImageMetadata& edits) { return models::metadata::shownText(models::metadata::groupField(edits.*group, member)); },
            [group, member](ImageMetadata& edits, const QString& text) {
                models::metadata::setBatchField(edits.*group, member, models::metadata::storedText(text));
            });
    }

    /// A number field with at most `digits` fraction digits: `read` gives
    /// the value, `write` stores a parsed one.
    QLineEdit* numberField(const QString& name, Field field, int digits,
                           std::function<std::optional<double>(const ImageMetadata&)> read,
                           std::function<void(ImageMetadata&, std::optional<double>)> write,
                           const QString& placeholder = {}) {
        // `read` and `write` work on plain numbers; the conversion to and from text is added here,
        // around lineField(). `digits` limits only the text that is shown, while a typed number
        // reaches `write` as it was parsed.
        auto* edit = lineField(
            name, field, placeholder,
            [read, digits](const ImageMetadata& edits) { return models::metadata::numberFieldText(read(edits), digits); },
            [write](ImageMetadata& edits, const QString& text) {
                // Text can be unfinished between two keystrokes. When the parser reports no change
                // the stored number is kept, and the field shows it again once it is left. When it
                // does report one, `value` may be empty, which `write` has to accept as well.
                const auto parsed = models::metadata::parseNumberField(text);
                if (parsed.changes) write(edits, parsed.value);
            });
        edit->setMaximumWidth(140);
        return edit;
    }

    /// A number field of a real of a group of `edits`.
    template <typename Group>
    QLineEdit* groupNumberField(Field field, const QString& name, std::optional<Group> ImageMetadata::*group,
                                std::optional<double> Group::*member, int digits, const QString& placeholder = {}) {
        // Suits members that are stored as a double. A member of another type, such as the
        // whole-number ISO value, goes through numberField() with its own conversion.
        return numberField(
            name, field, digits, [group, member](const ImageMetadata& edits) { return models::metadata::groupField(edits.*group, member); },
            [group, member](ImageMetadata& edits, std::optional<double> value) {
                models::metadata::setBatchField(edits.*group, member, value);
            },
            placeholder);
    }

    // Held by reference and read in every update, so the model has to outlive the binder.
    models::metadata::ExifBatchEditorViewModel& model;
    const double fontSize;
    // The functions hold bare pointers to the column's widgets. A widget that registers an update
    // must therefore stay alive as long as the binder does; removing a single row at run time
    // would also mean removing its updates.
    std::vector<std::function<void()>> updates;

private:
    // A line edit that writes at every keystroke and shows the stored value
    // again whenever it doesn't have the focus (and when it is left).
    QLineEdit* lineField(const QString& name, Field field, const QString& placeholder,
                         std::function<QString(const ImageMetadata&)> shown,
                         std::function<void(ImageMetadata&, const QString&)> write) {
        auto* edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        // textEdited, unlike textChanged, isn't sent for setText(), so only typing reaches the
        // model and the updates below don't write back what they show.
        connect(edit, &QLineEdit::textEdited, this, [this, write](const QString& text) {
            model.changeEdits([&](ImageMetadata& edits) { write(edits, text); });
        });
        // Leaving the field or pressing Enter replaces the typed text with the stored value in its
        // shown form. Text that couldn't be stored disappears at this point.
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, shown] { edit->setText(shown(model.edits())); });
        // Every keystroke changes the model and may bring a refresh back to this same field.
        // Calling setText() then would move the cursor to the end and reformat a half-typed
        // number, so a focused field is skipped; the editingFinished handler makes up for it.
        updates.push_back([this, edit, shown] {
            if (!edit->hasFocus()) edit->setText(shown(model.edits()));
        });
        governedBy(edit, field);
        return edit;
    }
};

// A field row: the switch, then the value control under it.
// The row's toggle names its controls for a screen reader (nameRowControls).
void addBatchRow(ExifEditorGroup& group, BatchColumnBinder& binder, Field field, const char* label, QWidget* control) {
    QCheckBox* toggle = binder.applyToggle(field, label);
    group.rows()->addWidget(toggle);
    group.rows()->addWidget(control);
    // A control that already has an accessible name, or a button with its own caption, keeps it.
    // Anything else, such as a bare line edit, takes the caption of the switch above it, as it has
    // no text of its own to be announced by.
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    if (control->accessibleName().isEmpty() && !(button && !button->text().isEmpty()))
        control->setAccessibleName(toggle->text());
}

// The variant for rows with several controls. Naming is left to nameRowControls(), which adds each
// control's hint to the caption so that neighbours can be told apart: the two coordinate fields
// become "GPS Coordinates, Latitude" and "GPS Coordinates, Longitude" in English.
void addBatchRow(ExifEditorGroup& group, BatchColumnBinder& binder, Field field, const char* label, QLayout* controls) {
    QCheckBox* toggle = binder.applyToggle(field, label);
    group.rows()->addWidget(toggle);
    group.rows()->addLayout(controls);
    nameRowControls(toggle->text(), controls);
}

QWidget* batchHeaderRow(const style::PimStyle& style, BatchColumnBinder& binder) {
    auto* header = new QWidget;
    header->setObjectName("batchHeader");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QColor tint = ula::views::toQColor(style.tint());
    auto* symbol = new QLabel;
    symbol->setPixmap(ula::views::symbolPixmap("photo.stack", static_cast<int>(binder.fontSize + 6), tint,
                                               header->devicePixelRatioF()));
    row->addWidget(symbol);
    // The title asks for its colour through a function that refers to `style`, so the style object
    // must outlive the label. The symbol and the badge use the tint as it is at this moment.
    row->addWidget(styledLabel(
        metadataText("exifBatchTitle"), binder.fontSize + 6,
        [&style] { return ula::views::toQColor(style.primaryOrLabel()); }, true));
    row->addStretch();
    auto* badge = new QWidget;
    badge->setObjectName("enabledFieldsBadge");
    // Has the plain QWidget paint the background that its style sheet defines.
    badge->setAttribute(Qt::WA_StyledBackground);
    QColor faint = tint;
    faint.setAlphaF(0.12f);
    // The colour is written with its alpha part (#AARRGGBB); the default name() would drop it and
    // give a solid badge. The selector by object name keeps the rule off the labels inside the
    // badge.
    badge->setStyleSheet(QString("#enabledFieldsBadge { background-color: %1; border-radius: 10px; }")
                             .arg(faint.name(QColor::HexArgb)));
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(8, 3, 8, 3);
    badgeRow->setSpacing(4);
    auto* check = new QLabel;
    check->setPixmap(ula::views::symbolPixmap("checkmark.circle.fill", static_cast<int>(binder.fontSize - 1), tint,
                                              header->devicePixelRatioF()));
    badgeRow->addWidget(check);
    auto* count = styledLabel({}, binder.fontSize - 2, tint);
    count->setObjectName("enabledFieldsCount");
    badgeRow->addWidget(count);
    row->addWidget(badge);
    // With no field switched on the badge is hidden altogether rather than showing a zero.
    // `binder` is captured by reference, which holds because the function is stored in the binder
    // itself.
    binder.updates.push_back([&binder, badge, count] {
        const auto enabled = binder.model.enabledFields().size();
        badge->setVisible(enabled > 0);
        count->setText(metadataText("exifBatchEnabledFieldsFormat").arg(enabled));
    });
    return header;
}

// Each value control is created as an argument, before addBatchRow() makes its switch. The rows
// still show the switch on top, since addBatchRow() alone decides the layout order.
QWidget* batchCameraSection(const style::PimStyle& style, BatchColumnBinder& binder) {
    auto* group = new ExifEditorGroup(style, "exifSectionCamera", "camera", binder.fontSize);
    addBatchRow(*group, binder, Field::cameraMake, "Make",
                binder.textField(Field::cameraMake, &ImageMetadata::camera, &CameraInfo::make));
    addBatchRow(*group, binder, Field::cameraModel, "Model",
                binder.textField(Field::cameraModel, &ImageMetadata::camera, &CameraInfo::model));
    addBatchRow(*group, binder, Field::cameraSoftware, "Software",
                binder.textField(Field::cameraSoftware, &ImageMetadata::camera, &CameraInfo::software));
    return group;
}

QWidget* batchExposureSection(const style::PimStyle& style, BatchColumnBinder& binder) {
    auto* group = new ExifEditorGroup(style, "exifSectionExposure", "camera.aperture", binder.fontSize);
    // ISO is stored as a 64-bit integer while numberField() works with doubles, so the two lambdas
    // convert in both directions and pass an absent value through as absent.
    addBatchRow(*group, binder, Field::iso, "ISO",
                binder.numberField(
                    "iso", Field::iso, 0,
                    [](const ImageMetadata& edits) -> std::optional<double> {
                        const auto iso = models::metadata::groupField(edits.exposure, &ExposureInfo::iso);
                        return iso ? std::optional<double>(static_cast<double>(*iso)) : std::nullopt;
                    },
                    [](ImageMetadata& edits, std::optional<double> value) {
                        // Rounds to the nearest whole number instead of cutting off: a parsed
                        // 199.6 would be stored as 200.
                        models::metadata::setBatchField(edits.exposure, &ExposureInfo::iso,
                                      value ? std::optional<std::int64_t>(std::llround(*value)) : std::nullopt);
                    }));
    addBatchRow(*group, binder, Field::aperture, "Aperture (\u0192)",
                binder.groupNumberField(Field::aperture, "aperture", &ImageMetadata::exposure,
                                        &ExposureInfo::aperture, 1));
    // The value is a number of seconds, not a fraction: 1/250 s is entered as 0.004, which fits
    // the four fraction digits.
    addBatchRow(*group, binder, Field::shutter, "Shutter (s)",
                binder.groupNumberField(Field::shutter, "shutter", &ImageMetadata::exposure,
                                        &ExposureInfo::shutterSpeed, 4));
    return group;
}

QWidget* batchDateSection(const style::PimStyle& style, BatchColumnBinder& binder) {
    auto* group = new ExifEditorGroup(style, "exifSectionDateTime", "calendar.badge.clock", binder.fontSize);
    auto& model = binder.model;
    auto* picker = new QDateTimeEdit;
    picker->setObjectName("dateOriginal");
    picker->setCalendarPopup(true);
    // The date follows the user's short format, while the time is fixed to 24 hours. Seconds
    // aren't displayed.
    picker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat) + " HH:mm");
    picker->setMaximumWidth(200);
    // dateTimeChanged is sent for changes made by code as well as by the user, so whatever sets
    // the picker without blocking its signals also stores a capture date in the edits.
    QObject::connect(picker, &QDateTimeEdit::dateTimeChanged, group, [&model](const QDateTime& time) {
        model.changeEdits([&](ImageMetadata& edits) {
            models::metadata::setBatchField(edits.dateTime, &DateTimeInfo::original, std::optional(pickerWallTime(time)));
        });
    });
    binder.updates.push_back([&model, picker] {
        const auto shown = models::metadata::shownCaptureDate(model.edits(), platform::Clock::system().wallNow());
        // If the change came from the picker itself, both sides are normally equal and the picker
        // is left alone, which keeps the section the user is typing in.
        if (pickerWallTime(picker->dateTime()) == shown) return;
        // Without the blocker, setDateTime() would run the handler above and turn a date that is
        // merely shown into an edit.
        const QSignalBlocker blocker(picker);
        picker->setDateTime(pickerDateTime(shown));
    });
    binder.governedBy(picker, Field::dateOriginal);
    addBatchRow(*group, binder, Field::dateOriginal, "Captured (Original)", picker);

    auto* stepper = new QDoubleSpinBox;
    stepper->setObjectName("dateShift");
    stepper->setRange(-models::metadata::maxBatchShiftHours, models::metadata::maxBatchShiftHours);
    stepper->setSingleStep(models::metadata::shiftStepHours);
    stepper->setDecimals(2);
    stepper->setSuffix(" h");
    stepper->setMinimumWidth(100);
    stepper->setMaximumWidth(120);
    // valueChanged also fires for changes made by code, hence the blocker in the update below.
    QObject::connect(stepper, &QDoubleSpinBox::valueChanged, group,
                     [&model](double hours) { model.setDateShiftHours(hours); });
    // Skips a value that is already shown, so typing isn't disturbed. The spin box limits what it
    // displays to its range; with signals blocked, such a limited value isn't sent back to the
    // model.
    binder.updates.push_back([&model, stepper] {
        if (stepper->value() == model.dateShiftHours()) return;
        const QSignalBlocker blocker(stepper);
        stepper->setValue(model.dateShiftHours());
    });
    binder.governedBy(stepper, Field::dateShift);
    addBatchRow(*group, binder, Field::dateShift, "exifShiftLabel", stepper);
    return group;
}

QWidget* batchGpsSection(const style::PimStyle& style, BatchColumnBinder& binder) {
    auto* group = new ExifEditorGroup(style, "exifSectionGps", "mappin.and.ellipse", binder.fontSize);
    auto* coordinates = new QHBoxLayout;
    coordinates->setSpacing(8);
    // Latitude and longitude share one switch, Field::gps, so both become editable together. Their
    // object names can't come from the field name, as they would then be equal, and are passed in
    // separately. Six fraction digits of a degree resolve about 0.1 m of latitude.
    coordinates->addWidget(binder.groupNumberField(Field::gps, "latitude", &ImageMetadata::gps, &GpsInfo::latitude, 6,
                                                   metadataText("Latitude")));
    coordinates->addWidget(binder.groupNumberField(Field::gps, "longitude", &ImageMetadata::gps, &GpsInfo::longitude,
                                                   6, metadataText("Longitude")));
    coordinates->addStretch();
    addBatchRow(*group, binder, Field::gps, "GPS Coordinates", coordinates);
    addBatchRow(*group, binder, Field::gpsAltitude, "Altitude (m)",
                binder.groupNumberField(Field::gpsAltitude, "altitude", &ImageMetadata::gps, &GpsInfo::altitude, 1));
    return group;
}

// The keywords block: the mode picker and the keyword list with its input row.
QLayout* batchKeywordsBlock(const style::PimStyle& style, BatchColumnBinder& binder, QWidget* owner) {
    auto& model = binder.model;
    auto* block = new QVBoxLayout;
    block->setSpacing(6);

    auto* modes = new QHBoxLayout;
    modes->setSpacing(0);
    // The group is exclusive by default, so at most one mode button is checked. It belongs to
    // `owner` because a layout can't own it the way it hands its widgets to a parent.
    auto* modeGroup = new QButtonGroup(owner);
    const QColor tint = ula::views::toQColor(style.tint());
    QColor border = ula::views::toQColor(style.secondary());
    border.setAlphaF(0.4f);
    QColor faintTint = tint;
    faintTint.setAlphaF(0.45f);
    // A segmented control: the chosen mode filled with the tint.
    const QString segment = QString("QPushButton { border: 1px solid %1; padding: 3px 12px; background: transparent; }"
                                    "QPushButton:checked { background-color: %2; color: white; border-color: %2; }"
                                    "QPushButton:checked:disabled { background-color: %3; border-color: %3; }")
                                .arg(border.name(QColor::HexArgb), tint.name(), faintTint.name(QColor::HexArgb));
    const std::pair<models::metadata::KeywordsMode, const char*> modeButtons[] = {{models::metadata::KeywordsMode::merge, "exifBatchKeywordsMerge"},
                                                                {models::metadata::KeywordsMode::replace, "exifBatchKeywordsReplace"}};
    for (const auto& [mode, key] : modeButtons) {
        auto* button = new QPushButton(metadataText(key));
        button->setObjectName(QString("keywordsMode ") + QString::fromUtf8(rawValue(mode).data()));
        button->setCheckable(true);
        // Only the outer corners are rounded, and the second button drops its left border, so that
        // the two share a single line where they meet. The rules are appended to `segment` and win
        // over its border for that reason.
        button->setStyleSheet(segment + (mode == models::metadata::KeywordsMode::merge
                                             ? "QPushButton { border-top-left-radius: 5px; border-bottom-left-radius: 5px; }"
                                             : "QPushButton { border-top-right-radius: 5px; border-bottom-right-radius: 5px; "
                                               "border-left: none; }"));
        modeGroup->addButton(button);
        QObject::connect(button, &QPushButton::clicked, owner, [&model, mode] { model.setKeywordsMode(mode); });
        // An exclusive group refuses to uncheck its checked button. Going from merge to replace,
        // setChecked(false) on the first button has no effect, and setChecked(true) on the second
        // then unchecks it. The result is right whichever button is updated first.
        binder.updates.push_back([&model, button, mode] {
            button->setChecked(model.keywordsMode() == mode);
            button->setEnabled(model.isFieldEnabled(Field::iptcKeywords));
        });
        modes->addWidget(button);
    }
    modes->addStretch();
    block->addLayout(modes);

    auto* input = new QHBoxLayout;
    auto* keyword = new QLineEdit;
    keyword->setObjectName("newKeyword");
    keyword->setPlaceholderText(metadataText("Add keyword"));
    auto* add = new QPushButton(metadataText("Add"));
    add->setObjectName("addKeyword");
    // Works on a copy of the edits, so a word that addKeyword() turns down leaves the model
    // untouched and stays in the field to be corrected. After a successful add, clear() triggers
    // textChanged, which in turn disables the Add button.
    const auto submit = [&model, keyword] {
        auto edits = model.edits();
        if (!models::metadata::addKeyword(edits, keyword->text().toStdString())) return;
        model.setEdits(edits);
        keyword->clear();
    };
    QObject::connect(keyword, &QLineEdit::returnPressed, owner, submit);
    QObject::connect(add, &QPushButton::clicked, owner, submit);
    // Runs both on typing and on a model change, since the Add button depends on the two together:
    // the field must be switched on and the text must hold more than what trimming removes. Input
    // of nothing but spaces keeps it disabled.
    const auto updateAdd = [&model, keyword, add] {
        const bool on = model.isFieldEnabled(Field::iptcKeywords);
        keyword->setEnabled(on);
        add->setEnabled(on && !models::metadata::trimmedKeyword(keyword->text().toStdString()).empty());
    };
    QObject::connect(keyword, &QLineEdit::textChanged, owner, updateAdd);
    binder.updates.push_back(updateAdd);
    input->addWidget(keyword, 1);
    input->addWidget(add);
    block->addLayout(input);

    // The typed keywords live in the model's edits; the chips read them there.
    auto typed = std::make_shared<std::vector<std::string>>();
    auto* chips = new KeywordChips(
        ula::views::toQColor(style.tint()), [typed]() -> const std::vector<std::string>& { return *typed; },
        [&model](const std::vector<std::string>& words) {
            model.changeEdits([&](ImageMetadata& edits) { models::metadata::removeKeywords(edits, words); });
        });
    block->addWidget(chips);
    // The shared list is renewed before the chips are, so the getter and setKeywords() work from
    // the same words.
    binder.updates.push_back([&model, chips, typed] {
        *typed = models::metadata::batchKeywords(model.edits());
        chips->setKeywords(*typed, model.isFieldEnabled(Field::iptcKeywords));
    });
    return block;
}

QWidget* batchDescriptionSection(const style::PimStyle& style, BatchColumnBinder& binder) {
    auto* group = new ExifEditorGroup(style, "exifSectionDescription", "text.alignleft", binder.fontSize);
    // One entry per text row, in display order. A further IPTC text only needs its line here,
    // provided it has a field of its own.
    const std::tuple<Field, const char*, std::optional<std::string> IptcInfo::*> texts[] = {
        {Field::iptcTitle, "Title", &IptcInfo::title},
        {Field::iptcCaption, "Caption", &IptcInfo::caption},
        {Field::iptcCreator, "Creator", &IptcInfo::creator},
        {Field::iptcCopyright, "Copyright", &IptcInfo::copyright},
        {Field::iptcCredit, "Credit", &IptcInfo::credit},
    };
    for (const auto& [field, label, member] : texts)
        addBatchRow(*group, binder, field, label, binder.textField(field, &ImageMetadata::iptc, member));

    auto* place = new QHBoxLayout;
    place->setSpacing(10);
    const std::tuple<Field, const char*, std::optional<std::string> IptcInfo::*> places[] = {
        {Field::iptcCity, "City", &IptcInfo::city},
        {Field::iptcState, "State", &IptcInfo::state},
        {Field::iptcCountry, "Country", &IptcInfo::country},
    };
    // These three sit side by side with equal stretch, each with its own switch. addBatchRow()
    // would stack them, so the switch, the text field and the accessible name are put together by
    // hand.
    for (const auto& [field, label, member] : places) {
        auto* column = new QVBoxLayout;
        column->setSpacing(6);
        QCheckBox* toggle = binder.applyToggle(field, label);
        QWidget* text = binder.textField(field, &ImageMetadata::iptc, member);
        text->setAccessibleName(toggle->text());
        column->addWidget(toggle);
        column->addWidget(text);
        place->addLayout(column, 1);
    }
    group->rows()->addLayout(place);
    addBatchRow(*group, binder, Field::iptcKeywords, "Keywords", batchKeywordsBlock(style, binder, group));
    return group;
}

QWidget* batchRatingSection(const style::PimStyle& style, BatchColumnBinder& binder) {
    auto* group = new ExifEditorGroup(style, "exifSectionRating", "star.leadinghalf.filled", binder.fontSize);
    auto& model = binder.model;
    auto* stars = new QHBoxLayout;
    stars->setSpacing(3);
    const int size = static_cast<int>(binder.fontSize + 4);
    QColor secondary = ula::views::toQColor(style.secondary());
    // Index 0 is the button that clears the rating; 1 to 5 are the stars.
    for (int index = 0; index <= 5; ++index) {
        auto* button = new QToolButton;
        button->setObjectName(QString("rating %1").arg(index));
        button->setAutoRaise(true);
        button->setIconSize(QSize(size, size));
        // This icon doesn't depend on the rating and is set once. The star icons are drawn in the
        // update below.
        if (index == 0) button->setIcon(ula::views::symbolIcon("xmark.circle", secondary));
        ula::views::setHelp(button, index == 0 ? metadataText("Clear")
                                               : QString("%1 ").arg(index) + metadataText("of 5 stars"));
        QObject::connect(button, &QToolButton::clicked, group, [&model, index] {
            // Clearing stores an absent rating, not the number 0.
            model.changeEdits([index](ImageMetadata& edits) {
                edits.rating = index == 0 ? std::nullopt : std::optional<std::int64_t>(index);
            });
        });
        binder.updates.push_back([&model, button, index, size, secondary] {
            // Stars up to the rating are filled: with a rating of 3, indices 1, 2 and 3 satisfy 3
            // >= index, while 4 and 5 are outlined. An absent rating leaves them all outlined.
            // `size` and `secondary` are captured by value because they are locals of the building
            // function.
            if (index > 0) {
                const bool filled = model.edits().rating && *model.edits().rating >= index;
                button->setIcon(QIcon(starPixmap(size, filled, secondary)));
            }
            button->setEnabled(model.isFieldEnabled(Field::rating));
        });
        stars->addWidget(button);
    }
    stars->addStretch();
    addBatchRow(*group, binder, Field::rating, "Rating", stars);

    // The label sits directly in ImageMetadata rather than in one of its optional groups, so
    // textField() doesn't fit and the field is wired up here.
    auto* label = new QLineEdit;
    label->setObjectName("label");
    label->setPlaceholderText(metadataText("Label"));
    QObject::connect(label, &QLineEdit::textEdited, group, [&model](const QString& text) {
        model.changeEdits([&](ImageMetadata& edits) { edits.label = models::metadata::storedText(text); });
    });
    binder.updates.push_back([&model, label] {
        // A focused field is left alone, so a refresh caused by typing doesn't move the cursor.
        if (!label->hasFocus()) label->setText(models::metadata::shownText(model.edits().label));
    });
    binder.governedBy(label, Field::label);
    addBatchRow(*group, binder, Field::label, "Label", label);
    return group;
}

} // namespace

QWidget* makeBatchFieldColumn(const style::PimStyle& style, models::metadata::ExifBatchEditorViewModel& model,
                              double fontSize) {
    auto* column = new QWidget;
    column->setObjectName("batchFieldColumn");
    // The binder comes first because every section registers with it. As a child of the column it
    // is destroyed along with the widgets its updates point to.
    auto* binder = new BatchColumnBinder(model, fontSize, column);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(20);
    stack->addWidget(batchHeaderRow(style, *binder));
    // Elements of a braced list are evaluated from left to right, so the cards are built, and
    // their updates registered, in the order in which they appear.
    for (auto* section : {batchCameraSection(style, *binder), batchExposureSection(style, *binder),
                          batchDateSection(style, *binder), batchGpsSection(style, *binder),
                          batchDescriptionSection(style, *binder), batchRatingSection(style, *binder)})
        stack->addWidget(section);
    stack->addStretch();
    // Building only registers the updates. Without this call the fields would stay blank and the
    // switches unset until the model's first change signal.
    binder->refresh();
    return column;
}

} // namespace trovix::ui::metadata
