/*
 * Builds the cards of the metadata form and paints the position view shown in the GPS card. The
 * model's working copy is the one shared state: a control writes to it, through change() or one of
 * the model's own methods, and the model's editedChanged signal makes each section run its refresh
 * closures, which read the values back into the controls. Builders only register those closures,
 * so makeEditorSections runs them once when the cards are complete. Controls that have the
 * keyboard focus are mostly skipped, so typing is not overwritten. The closures keep references to
 * the style, settings and model, which must outlive the widgets.
 */
#include "Trovix/ui/metadata/ExifEditorSections.hpp"

#include "Trovix/models/detail/LocalizedStringKey.hpp"
#include "Trovix/models/metadata/EditorBindings.hpp"
#include "Trovix/models/metadata/ImageMetadataSectionRows.hpp"
#include "Trovix/models/metadata/MetadataEdits.hpp"
#include "Trovix/ui/metadata/EditorWidgets.hpp"
#include "Trovix/ui/metadata/MetadataTexts.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <chrono>
#include <cmath>

namespace trovix::ui::metadata {

using trovix::metadata::CameraInfo;
using trovix::metadata::DateTimeInfo;
using trovix::metadata::ExposureInfo;
using trovix::metadata::GpsInfo;
using trovix::metadata::ImageMetadata;
using trovix::metadata::IptcInfo;
using trovix::metadata::LensInfo;

namespace {

// The bytes are read as UTF-8 because some keys hold characters outside ASCII, such as the ƒ of
// the aperture row.
QString sectionText(const char* key) {
    return models::detail::LocalizedStringKey(QString::fromUtf8(key)).localizedText();
}

using Refresh = std::function<void()>;

// A date picker or spin box that the wheel changes only once it has the
// focus: scrolling through the sections passes over it (the scroll area gets
// the wheel) instead of changing its value.
template <typename Box> class WheelAfterFocus : public Box {
public:
    // StrongFocus takes the focus by Tab and click but not by the wheel. Qt's spin boxes start
    // with WheelFocus, under which turning the wheel would focus the box first and so defeat the
    // test in wheelEvent.
    WheelAfterFocus() { this->setFocusPolicy(Qt::StrongFocus); }

protected:
    void wheelEvent(QWheelEvent* event) override {
        if (this->hasFocus()) Box::wheelEvent(event);
        else event->ignore();
    }
};

// A section: its card and what brings its controls up to the working copy.
class EditorSection : public ExifEditorGroup {
public:
    // Passes no parent on and fills no control. The builder adds the rows afterwards, and each row
    // that shows model data adds its own closure to `refreshes`.
    EditorSection(const style::PimStyle& style, models::metadata::ExifEditorViewModel& model, const char* titleKey,
                  const char* icon, double fontSize)
        : ExifEditorGroup(style, titleKey, icon, fontSize), model(model) {
        // `this` is the context object of the connection, so Qt drops it when the section is
        // destroyed and the model can safely outlive the section.
        connect(&model, &models::metadata::ExifEditorViewModel::editedChanged, this, [this] { refreshAll(); });
    }
    // Runs the closures in the order they were added. They must only read the model: a closure
    // that changed it could raise editedChanged again and start a new round from inside this one.
    void refreshAll() {
        for (const auto& refresh : refreshes) refresh();
    }

    /// Changes the working copy with `edit`.
    void change(const std::function<void(ImageMetadata&)>& edit) {
        // Works on a copy and hands the whole of it back, so the model gets one finished change
        // even when `edit` touches several fields. Writing goes through setEdited and never
        // straight into the object that edited() returns.
        auto edited = model.edited();
        edit(edited);
        model.setEdited(edited);
    }

    /// A text field of one text field of a group.
    template <typename Group>
    QLineEdit* textField(std::optional<Group> ImageMetadata::*group, std::optional<std::string> Group::*member,
                         const char* name, const QString& placeholder = {}) {
        // The pointers to members choose the group and the field in it, so one function serves
        // camera, lens and IPTC texts. A new text row needs only the two pointers and an object
        // name.
        auto* field = new QLineEdit;
        field->setObjectName(name);
        field->setPlaceholderText(placeholder);
        // textEdited fires only for what the user types, not for setText. That is why the refresh
        // below can fill the field without writing to the model again.
        connect(field, &QLineEdit::textEdited, this, [this, group, member](const QString& text) {
            change([&](ImageMetadata& m) { models::metadata::setGroupField(m.*group, member, models::metadata::storedText(text)); });
        });
        // Reads the model at each call and not once at build time, since the same closure serves
        // the end of editing and every later refresh.
        const auto shown = [this, group, member] { return models::metadata::shownText(models::metadata::groupField(model.edited().*group, member)); };
        // The refresh skips a field that has the focus, so the text can differ from the stored
        // form while it is typed. Return or leaving the field ends the editing and shows what the
        // model really holds.
        connect(field, &QLineEdit::editingFinished, this, [field, shown] { field->setText(shown()); });
        // Each keystroke changes the model and can come back here as a refresh. Without the focus
        // test, setText would replace the half-typed text and move the cursor to the end.
        refreshes.push_back([field, shown] {
            if (!field->hasFocus()) field->setText(shown());
        });
        return field;
    }

    /// A number field: `read` gives the value, `write` stores a parsed one.
    QLineEdit* numberField(const char* name, int fractionDigits, std::function<std::optional<double>()> read,
                           std::function<void(ImageMetadata&, std::optional<double>)> write,
                           const QString& placeholder = {}) {
        // Built like textField, but the value passes through a parser, and `read` and `write` hide
        // where it is stored. That lets the ISO field, which is an integer, and the coordinates,
        // which have their own setters, share this code with plain real fields.
        auto* field = new QLineEdit;
        field->setObjectName(name);
        field->setPlaceholderText(placeholder);
        field->setMaximumWidth(120);
        // When the parser reports no change, the model keeps its last value while the typed text
        // stays in the field. The end of editing then replaces that text with the stored number.
        // An empty `parsed.value` with `changes` set is passed on, and it clears the field in the
        // model.
        connect(field, &QLineEdit::textEdited, this, [this, write](const QString& text) {
            const auto parsed = models::metadata::parseNumberField(text);
            if (parsed.changes) change([&](ImageMetadata& m) { write(m, parsed.value); });
        });
        // The digits limit only what is shown. A stored value with more digits keeps them until
        // the user types, because setText does not raise textEdited and so nothing is written
        // back.
        const auto shown = [read, fractionDigits] { return models::metadata::numberFieldText(read(), fractionDigits); };
        connect(field, &QLineEdit::editingFinished, this, [field, shown] { field->setText(shown()); });
        refreshes.push_back([field, shown] {
            if (!field->hasFocus()) field->setText(shown());
        });
        return field;
    }

    /// A number field of a group's real field.
    template <typename Group>
    QLineEdit* groupNumberField(std::optional<Group> ImageMetadata::*group, std::optional<double> Group::*member,
                                const char* name, int fractionDigits, const QString& placeholder = {}) {
        // `read` looks the group up again at each call and copies only the pointers to members. It
        // must not keep a reference into the group, since the group is optional and can come and
        // go with the edits.
        return numberField(
            name, fractionDigits, [this, group, member] { return models::metadata::groupField(model.edited().*group, member); },
            [group, member](ImageMetadata& m, std::optional<double> value) { models::metadata::setGroupField(m.*group, member, value); },
            placeholder);
    }

    // Held by reference: the section does not own the model, and the refresh closures and click
    // handlers use it for as long as the section lives.
    models::metadata::ExifEditorViewModel& model;
    // The closures hold plain pointers to controls of this section. A control that is removed
    // before the section needs its closure removed too, or the next refresh would use a dead
    // pointer.
    std::vector<Refresh> refreshes;
};

// Edits two groups of the metadata in one card: the rows above the divider belong to `camera`,
// those below it to `lens`. Both groups have a make and a model, so the object names of the lens
// fields carry a prefix to stay distinct.
QWidget* cameraSection(const style::PimStyle& style, models::metadata::ExifEditorViewModel& model, double fontSize) {
    auto* section = new EditorSection(style, model, "exifSectionCamera", "camera", fontSize);
    section->addRow(sectionText("Make"), section->textField(&ImageMetadata::camera, &CameraInfo::make, "make"));
    section->addRow(sectionText("Model"), section->textField(&ImageMetadata::camera, &CameraInfo::model, "model"));
    section->addRow(sectionText("Software"),
                    section->textField(&ImageMetadata::camera, &CameraInfo::software, "software"));
    section->addDivider();
    section->addRow(sectionText("Lens Make"), section->textField(&ImageMetadata::lens, &LensInfo::make, "lensMake"));
    section->addRow(sectionText("Lens Model"),
                    section->textField(&ImageMetadata::lens, &LensInfo::model, "lensModel"));
    // Two number fields share the row, the real focal length and its 35 mm equivalent. Only the
    // second has a placeholder, which tells them apart while it is empty.
    auto* focal = new QHBoxLayout;
    focal->setSpacing(8);
    focal->addWidget(section->groupNumberField(&ImageMetadata::lens, &LensInfo::focalLength, "focalLength", 1));
    focal->addWidget(new QLabel("\u00b7"));
    focal->addWidget(section->groupNumberField(&ImageMetadata::lens, &LensInfo::focalLengthIn35mm,
                                               "focalLengthIn35mm", 0, sectionText("35mm eq.")));
    focal->addStretch();
    section->addRow(sectionText("Focal Length (mm)"), focal);
    return section;
}

// The ISO row spells out its own reading and writing because the value is stored as an integer.
// The other rows are real fields and go through groupNumberField.
QWidget* exposureSection(const style::PimStyle& style, models::metadata::ExifEditorViewModel& model, double fontSize) {
    auto* section = new EditorSection(style, model, "exifSectionExposure", "camera.aperture", fontSize);
    section->addRow(sectionText("ISO"),
                    section->numberField(
                        "iso", 0,
                        [&model]() -> std::optional<double> {
                            const auto iso = models::metadata::groupField(model.edited().exposure, &ExposureInfo::iso);
                            return iso ? std::optional<double>(static_cast<double>(*iso)) : std::nullopt;
                        },
                        [](ImageMetadata& m, std::optional<double> value) {
                            // Rounds to the nearest whole number, with halves away from zero:
                            // 100.4 is stored as 100 and 100.5 as 101. An empty value stays empty
                            // and does not become 0, so clearing the field removes the ISO.
                            const auto iso = value ? std::optional<std::int64_t>(std::llround(*value)) : std::nullopt;
                            models::metadata::setGroupField(m.exposure, &ExposureInfo::iso, iso);
                        }));
    section->addRow(sectionText("Aperture (\u0192)"),
                    section->groupNumberField(&ImageMetadata::exposure, &ExposureInfo::aperture, "aperture", 1));
    // The time is in seconds as a decimal number, so 1/250 s is 0.004. The four digits are needed
    // for short times: with one or two, that value would show as zero.
    section->addRow(sectionText("Shutter (s)"), section->groupNumberField(&ImageMetadata::exposure,
                                                                        &ExposureInfo::shutterSpeed, "shutter", 4));
    section->addRow(sectionText("Exp. Bias (EV)"), section->groupNumberField(&ImageMetadata::exposure,
                                                                           &ExposureInfo::exposureBias, "bias", 1));
    return section;
}

// Each date row has two states. Without a date it shows only the button that sets one; with a date
// it shows the picker and the clear button. The refresh closure switches between them, so the
// click handlers only change the model.
QWidget* dateSection(const style::PimStyle& style, models::metadata::ExifEditorViewModel& model, double fontSize) {
    auto* section = new EditorSection(style, model, "exifSectionDateTime", "calendar.badge.clock", fontSize);
    using Member = std::optional<platform::WallTime> DateTimeInfo::*;
    const std::pair<const char*, Member> rows[] = {{"Captured (Original)", &DateTimeInfo::original},
                                                   {"Digitized", &DateTimeInfo::digitized},
                                                   {"Modified", &DateTimeInfo::modified}};
    for (const auto& [label, member] : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        auto* set = new QPushButton(sectionText("Set date"));
        set->setObjectName(QString("setDate ") + label);
        set->setFlat(true);
        ula::views::followStyleSheet(set, [&style] { return linkButtonSheet(style); });
        auto* picker = new WheelAfterFocus<QDateTimeEdit>;
        picker->setObjectName(QString("date ") + label);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat) + " HH:mm");
        auto* clear = new QToolButton;
        clear->setObjectName(QString("clearDate ") + label);
        clear->setAutoRaise(true);
        clear->setIcon(ula::views::symbolIcon("xmark.circle", QPalette::PlaceholderText));
        // Three rows have these buttons: a screen reader hears which date each sets or clears.
        set->setAccessibleName(QStringLiteral("%1: %2").arg(set->text(), sectionText(label)));
        clear->setAccessibleName(QStringLiteral("%1: %2").arg(sectionText("Clear"), sectionText(label)));
        // A plain copy for the lambdas to capture, because before C++20 a lambda cannot capture a
        // structured binding. They must capture by value anyway, as `rows` is gone when the
        // function returns.
        const Member field = member;
        // Starts from the current time, read at the click. The picker becomes visible with the
        // next refresh and takes the value from the model.
        QObject::connect(set, &QPushButton::clicked, section, [section, field] {
            section->change([&](ImageMetadata& m) {
                models::metadata::setGroupField(m.dateTime, field, std::optional(pickerWallTime(QDateTime::currentDateTime())));
            });
        });
        // dateTimeChanged fires for the user's edits and for setDateTime alike, unlike textEdited
        // of a line edit. The refresh therefore has to block the picker's signals when it sets the
        // value.
        QObject::connect(picker, &QDateTimeEdit::dateTimeChanged, section, [section, field](const QDateTime& time) {
            section->change([&](ImageMetadata& m) { models::metadata::setGroupField(m.dateTime, field, std::optional(pickerWallTime(time))); });
        });
        QObject::connect(clear, &QToolButton::clicked, section, [section, field] {
            section->change([&](ImageMetadata& m) { models::metadata::setGroupField(m.dateTime, field, std::optional<platform::WallTime>()); });
        });
        section->refreshes.push_back([&model, set, picker, clear, field] {
            const auto value = models::metadata::groupField(model.edited().dateTime, field);
            set->setVisible(!value);
            picker->setVisible(value.has_value());
            clear->setVisible(value.has_value());
            // After an edit in the picker the model already holds the picker's own value, so the
            // two are equal and the picker is left alone. Setting it again would disturb the
            // section being typed in. This comparison takes the place of the focus test used for
            // the text fields.
            if (value && pickerWallTime(picker->dateTime()) != *value) {
                // Without the blocker, setDateTime would raise dateTimeChanged and the handler
                // above would write to the model in the middle of a refresh.
                const QSignalBlocker blocker(picker);
                picker->setDateTime(pickerDateTime(*value));
            }
        });
        line->addWidget(set);
        line->addWidget(picker);
        line->addWidget(clear);
        line->addStretch();
        section->addRow(sectionText(label), line);
    }
    section->addDivider();
    auto* shift = new QHBoxLayout;
    shift->setSpacing(8);
    auto* hours = new WheelAfterFocus<QDoubleSpinBox>;
    hours->setObjectName("shiftHours");
    // The range is symmetric, so the dates can be moved back as well as forward. The unit is
    // hours: 1.5 means 90 minutes, and the smallest amount two decimals allow, 0.01, is 36
    // seconds.
    hours->setRange(-models::metadata::maxShiftHours, models::metadata::maxShiftHours);
    hours->setSingleStep(models::metadata::shiftStepHours);
    hours->setDecimals(2);
    hours->setSuffix(" h");
    hours->setMinimumWidth(90);
    auto* apply = new QPushButton(metadataText("exifShiftApplyButton"));
    apply->setObjectName("exifShiftApplyButton");
    apply->setEnabled(false);
    // A shift by zero would change nothing, so the button works only for other values. The box
    // starts at 0, which is why the button starts disabled.
    QObject::connect(hours, &QDoubleSpinBox::valueChanged, apply, [apply](double value) { apply->setEnabled(value != 0); });
    QObject::connect(apply, &QPushButton::clicked, section, [section, hours] {
        const double by = hours->value();
        // Moves the whole date group in one change, so the dates keep their distance from each
        // other and the model sees a single edit.
        section->change([&](ImageMetadata& m) { m.dateTime = models::metadata::shiftedDates(m.dateTime, by); });
        // Going back to 0 also disables the button through valueChanged. A second click therefore
        // cannot add the same shift again by accident.
        hours->setValue(0);
    });
    shift->addWidget(hours);
    shift->addWidget(apply);
    shift->addStretch();
    section->addRow(metadataText("exifShiftLabel"), shift);
    return section;
}

QWidget* gpsSection(const style::PimStyle& style, platform::SettingsStore& settings,
                    models::metadata::ExifEditorViewModel& model, double fontSize) {
    auto* section = new EditorSection(style, model, "exifSectionGps", "mappin.and.ellipse", fontSize);
    // Both coordinates differ only in the member they use. Six digits are needed for a useful
    // position: 0.000001° of latitude is about 11 cm on the ground, while three digits would leave
    // steps of about 111 m.
    const auto coordinate = [section, &model](const char* name, std::optional<double> GpsInfo::*member) {
        return section->numberField(
            name, 6, [&model, member] { return models::metadata::groupField(model.edited().gps, member); },
            [member](ImageMetadata& m, std::optional<double> value) { models::metadata::setCoordinate(m.gps, member, value); });
    };
    section->addRow(sectionText("Latitude"), coordinate("latitude", &GpsInfo::latitude));
    section->addRow(sectionText("Longitude"), coordinate("longitude", &GpsInfo::longitude));
    auto* altitudeRow = new QHBoxLayout;
    altitudeRow->addWidget(section->numberField(
        "altitude", 1, [&model] { return models::metadata::groupField(model.edited().gps, &GpsInfo::altitude); },
        [](ImageMetadata& m, std::optional<double> value) { models::metadata::setAltitude(m.gps, value); }));
    auto* remove = new QPushButton(metadataText("exifEditorRemoveGpsOnly"));
    remove->setObjectName("removeGps");
    QObject::connect(remove, &QPushButton::clicked, section, [&model] { model.removeGps(); });
    altitudeRow->addWidget(remove);
    altitudeRow->addStretch();
    section->addRow(sectionText("Altitude (m)"), altitudeRow);

    auto* position = new PositionView(style);
    position->setObjectName("positionView");
    auto* link = new QPushButton(ula::views::symbolIcon("globe", QPalette::Highlight), metadataText("exifOpenOnMap"));
    link->setObjectName("exifOpenOnMap");
    link->setFlat(true);
    ula::views::followStyleSheet(link, [&style] { return linkButtonSheet(style, "text-align: left;"); });
    // The pattern is read from the settings at each click, so a changed pattern takes effect
    // without rebuilding the card. The coordinates are tested again here because the optionals are
    // dereferenced below.
    QObject::connect(link, &QPushButton::clicked, section, [&model, &settings] {
        const auto& gps = model.edited().gps;
        if (!gps || !gps->latitude || !gps->longitude) return;
        const auto address = models::metadata::mapLinkAddress(settings.stringValue(models::metadata::mapLinkPatternKey, models::metadata::defaultMapLinkPattern),
                                            *gps->latitude, *gps->longitude);
        if (address)
            QThreadPool::globalInstance()->start([target = *address] { ula::openWithDefaultApplication(target); });
    });
    section->rows()->addWidget(position);
    section->rows()->addWidget(link, 0, Qt::AlignLeft);
    section->refreshes.push_back([&model, remove, position, link] {
        const auto& gps = model.edited().gps;
        remove->setEnabled(gps.has_value());
        // Tests whether the values exist, not whether they differ from zero, so 0, 0 is a position
        // like any other. With only an altitude or one coordinate, the remove button is enabled
        // while the position view and the link stay hidden.
        const bool located = gps && gps->latitude && gps->longitude;
        position->setVisible(located);
        link->setVisible(located);
        if (located) position->setPosition(*gps->latitude, *gps->longitude);
    });
    return section;
}

QWidget* descriptionSection(const style::PimStyle& style, models::metadata::ExifEditorViewModel& model,
                            double fontSize) {
    auto* section = new EditorSection(style, model, "exifSectionDescription", "text.alignleft", fontSize);
    section->addRow(sectionText("Title"), section->textField(&ImageMetadata::iptc, &IptcInfo::title, "title"));
    auto* caption = new QPlainTextEdit;
    caption->setObjectName("caption");
    // A field of a form: Tab moves on to the next control.
    caption->setTabChangesFocus(true);
    // The height follows the font and not a fixed size: with a line spacing of 16 pixels the field
    // is between 44 and 92 pixels high, room for about two to five lines.
    const int line = caption->fontMetrics().lineSpacing();
    caption->setMinimumHeight(line * 2 + 12);
    caption->setMaximumHeight(line * 5 + 12);
    QObject::connect(caption, &QPlainTextEdit::textChanged, section, [section, caption] {
        // QPlainTextEdit has no signal for user edits alone; textChanged also fires for
        // setPlainText. The focus tells them apart: the refresh fills the field only without it,
        // so that filling stops here.
        if (!caption->hasFocus()) return;
        section->change([&](ImageMetadata& m) {
            models::metadata::setGroupField(m.iptc, &IptcInfo::caption, models::metadata::storedText(caption->toPlainText()));
        });
    });
    section->refreshes.push_back([&model, caption] {
        if (caption->hasFocus()) return;
        const QString text = models::metadata::shownText(models::metadata::groupField(model.edited().iptc, &IptcInfo::caption));
        // setPlainText drops the undo history and resets the cursor and scroll position, so it
        // runs only when the text really differs.
        if (caption->toPlainText() != text) caption->setPlainText(text);
    });
    section->addRow(sectionText("Caption"), caption);
    section->addRow(sectionText("Creator"), section->textField(&ImageMetadata::iptc, &IptcInfo::creator, "creator"));
    section->addRow(sectionText("Copyright"),
                    section->textField(&ImageMetadata::iptc, &IptcInfo::copyright, "copyright"));
    section->addRow(sectionText("Credit"), section->textField(&ImageMetadata::iptc, &IptcInfo::credit, "credit"));
    auto* place = new QHBoxLayout;
    place->setSpacing(6);
    place->addWidget(section->textField(&ImageMetadata::iptc, &IptcInfo::city, "city", sectionText("City")));
    place->addWidget(section->textField(&ImageMetadata::iptc, &IptcInfo::state, "state", sectionText("State")));
    place->addWidget(section->textField(&ImageMetadata::iptc, &IptcInfo::country, "country", sectionText("Country")));
    section->addRow(sectionText("City / State / Country"), place);
    section->addDivider();

    auto* keywordRow = new QHBoxLayout;
    auto* keyword = new QLineEdit;
    keyword->setObjectName("newKeyword");
    keyword->setPlaceholderText(sectionText("Add keyword"));
    auto* add = new QToolButton;
    add->setObjectName("addKeyword");
    add->setAutoRaise(true);
    add->setIcon(ula::views::symbolIcon("plus.circle", QPalette::Highlight));
    add->setEnabled(false);
    QObject::connect(keyword, &QLineEdit::textChanged, add, [add](const QString& text) {
        add->setEnabled(!models::metadata::trimmedKeyword(text.toStdString()).empty());
    });
    // Shared by Return and the button. Clearing the field raises textChanged, which disables the
    // button again until the next keyword is typed.
    const auto submit = [&model, keyword] {
        model.addKeyword(keyword->text().toStdString());
        keyword->clear();
    };
    QObject::connect(keyword, &QLineEdit::returnPressed, section, submit);
    QObject::connect(add, &QToolButton::clicked, section, submit);
    keywordRow->addWidget(keyword);
    keywordRow->addWidget(add);
    section->addRow(sectionText("Keywords"), keywordRow);

    auto* chipsRow = new QWidget;
    chipsRow->setObjectName("keywordChips");
    auto* chipsLine = new QHBoxLayout(chipsRow);
    chipsLine->setContentsMargins(0, 0, 0, 0);
    chipsLine->setSpacing(10);
    chipsLine->addSpacing(120);
    // keywordsOf returns a reference, so the case without keywords needs an empty list that
    // outlives the call. Being static, it also serves the closures that run long after this
    // function has returned.
    static const std::vector<std::string> noKeywords;
    const auto keywordsOf = [&model]() -> const std::vector<std::string>& {
        const auto& iptc = model.edited().iptc;
        // Both branches are const lists of the same type, so the result refers to an existing
        // object. A branch of another type, such as a temporary list, would make a copy that dies
        // at the return and leave the reference dangling.
        return iptc && iptc->keywords ? *iptc->keywords : noKeywords;
    };
    auto* chips = new KeywordChips(ula::views::toQColor(style.tint()), keywordsOf,
                                   [&model](const std::vector<std::string>& words) { model.removeKeywords(words); });
    chipsLine->addWidget(chips, 1);
    section->rows()->addWidget(chipsRow);
    section->refreshes.push_back([chipsRow, chips, keywordsOf] {
        const auto& keywords = keywordsOf();
        // An empty row would still take up space in the card, so it is hidden until there is a
        // keyword.
        chipsRow->setVisible(!keywords.empty());
        chips->setKeywords(keywords);
    });
    return section;
}

QWidget* ratingSection(const style::PimStyle& style, models::metadata::ExifEditorViewModel& model, double fontSize) {
    auto* section = new EditorSection(style, model, "exifSectionRating", "star.leadinghalf.filled", fontSize);
    auto* stars = new QHBoxLayout;
    stars->setSpacing(3);
    const int size = static_cast<int>(fontSize + 2);
    auto* clear = new QToolButton;
    clear->setObjectName("rating 0");
    clear->setAutoRaise(true);
    ula::views::setHelp(clear, sectionText("Clear"));
    clear->setIcon(ula::views::symbolIcon("xmark.circle", QPalette::PlaceholderText));
    clear->setIconSize(QSize(size, size));
    QObject::connect(clear, &QToolButton::clicked, section, [section] {
        // Removes the rating and does not store a 0, so "no rating" remains distinct from a
        // number.
        section->change([](ImageMetadata& m) { m.rating.reset(); });
    });
    stars->addWidget(clear);
    QColor empty = ula::views::toQColor(style.secondary());
    empty.setAlphaF(0.4f);
    // Each star is its own button with its own closure, and `value` is captured by copy because
    // the loop variable changes.
    for (int value = 1; value <= 5; ++value) {
        auto* star = new QToolButton;
        star->setObjectName(QString("rating %1").arg(value));
        star->setAutoRaise(true);
        star->setIconSize(QSize(size, size));
        ula::views::setHelp(star, QString("%1 ").arg(value) + sectionText("of 5 stars"));
        QObject::connect(star, &QToolButton::clicked, section, [section, value] {
            section->change([value](ImageMetadata& m) { m.rating = value; });
        });
        section->refreshes.push_back([&model, star, value, size, empty] {
            // A star is filled up to and including the rating: with 3, stars 1 to 3 are filled and
            // 4 and 5 are empty. Without a rating, or with one below 1, none is filled.
            const bool filled = model.edited().rating && *model.edited().rating >= value;
            star->setIcon(QIcon(starPixmap(size, filled, empty)));
            star->setProperty("filled", filled);
        });
        stars->addWidget(star);
    }
    stars->addStretch();
    section->addRow(sectionText("Rating"), stars);

    auto* label = new QLineEdit;
    label->setObjectName("label");
    label->setPlaceholderText(sectionText("e.g. Red, Yellow, Green"));
    // The label belongs to the metadata itself and not to one of its optional groups, so textField
    // cannot serve it and the handlers are written out here.
    QObject::connect(label, &QLineEdit::textEdited, section, [section](const QString& text) {
        section->change([&](ImageMetadata& m) { m.label = models::metadata::storedText(text); });
    });
    section->refreshes.push_back([&model, label] {
        if (!label->hasFocus()) label->setText(models::metadata::shownText(model.edited().label));
    });
    section->addRow(sectionText("Label"), label);
    return section;
}

} // namespace

// Returns the cards without a parent; the caller has to put them into a layout or widget that
// takes them over.
std::vector<QWidget*> makeEditorSections(const style::PimStyle& style, platform::SettingsStore& settings,
                                         models::metadata::ExifEditorViewModel& model, double fontSize) {
    std::vector<QWidget*> sections{cameraSection(style, model, fontSize), exposureSection(style, model, fontSize),
                                   dateSection(style, model, fontSize), gpsSection(style, settings, model, fontSize),
                                   descriptionSection(style, model, fontSize), ratingSection(style, model, fontSize)};
    // The cast holds only because each builder above creates an EditorSection; a builder that
    // returns another widget must not join this list. The refresh waits until the rows are in
    // place, because it shows and hides controls, and Qt opens a widget that is shown without a
    // parent as a window of its own.
    for (auto* section : sections) static_cast<EditorSection*>(section)->refreshAll();
    return sections;
}

// --- PositionView ----------------------------------------------------------------------

PositionView::PositionView(const style::PimStyle& style, QWidget* parent) : QWidget(parent), style(style) {
    setFixedHeight(220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// update() only schedules the painting, so several calls before the next paint event lead to one
// repaint.
void PositionView::setPosition(double newLatitude, double newLongitude) {
    latitude = newLatitude;
    longitude = newLongitude;
    update();
}

// Draws everything from the two stored numbers and the style, with no map data. The order matters:
// background, grid, pin and text are painted within the rounded clip, each over the one before,
// and the border comes last without the clip.
void PositionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of a quarter pixel is half the width of the border pen, so the whole stroke falls
    // inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath clip;
    clip.addRoundedRect(frame, 10, 10);
    painter.setClipPath(clip);
    painter.fillRect(frame, ula::views::toQColor(style.tertiaryBackground()));

    // A grid of whole degrees (tenths near the marker) centred on the position:
    // 0.01° per 4 pixels, so the grid moves with every edit.
    const double pixelsPerDegree = 400;
    const QPointF centre = frame.center();
    QColor line = ula::views::toQColor(style.secondary());
    line.setAlphaF(0.25f);
    painter.setPen(QPen(line, 0.5));
    // At 400 pixels per degree the lines are 20 pixels apart, and a view 400 pixels wide spans one
    // degree.
    const double step = 0.05;
    // Rounds the left edge down to a multiple of the step, so the lines belong to fixed longitudes
    // and slide past as the position changes. For 10.02 and a width of 400 the edge is 9.52 and
    // the first line is 9.50, at 208 pixels left of the centre and so just outside the view.
    const double firstLongitude = std::floor((longitude - frame.width() / 2 / pixelsPerDegree) / step) * step;
    for (double lon = firstLongitude; lon < longitude + frame.width() / 2 / pixelsPerDegree; lon += step) {
        const double x = centre.x() + (lon - longitude) * pixelsPerDegree;
        painter.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
    }
    const double firstLatitude = std::floor((latitude - frame.height() / 2 / pixelsPerDegree) / step) * step;
    for (double lat = firstLatitude; lat < latitude + frame.height() / 2 / pixelsPerDegree; lat += step) {
        // The sign is the reverse of the one for longitude: latitude grows to the north while y
        // grows downwards.
        const double y = centre.y() - (lat - latitude) * pixelsPerDegree;
        painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
    }

    // The marker: a pin whose point is the position.
    const QColor tint = ula::views::toQColor(style.tint());
    QPainterPath pin;
    pin.moveTo(centre);
    pin.cubicTo(centre + QPointF(-4, -8), centre + QPointF(-11, -14), centre + QPointF(-11, -22));
    // The curve before this ends at the left of the circle. The arc starts there, at 180°, and the
    // negative sweep runs clockwise over the top to the right side, where the next curve leads
    // back to the point.
    pin.arcTo(QRectF(centre.x() - 11, centre.y() - 33, 22, 22), 180, -180);
    pin.cubicTo(centre + QPointF(11, -14), centre + QPointF(4, -8), centre);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(tint);
    painter.drawPath(pin);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(centre.x(), centre.y() - 22), 4, 4);

    painter.setPen(ula::views::toQColor(style.primaryOrLabel()));
    const QString text = QString::asprintf("%.6f, %.6f", latitude, longitude);
    // The text sits at the bottom edge and the pin rises from the centre, so they do not overlap
    // at the fixed height. Six decimals match the coordinate fields above.
    painter.drawText(frame.adjusted(10, 0, -10, -8), Qt::AlignBottom | Qt::AlignHCenter, text);
    // Under the clip the outer half of the border would be cut away along the rounded edge, so
    // clipping ends before the border is drawn.
    painter.setClipping(false);
    QColor border = ula::views::toQColor(style.secondary());
    border.setAlphaF(0.2f);
    painter.setPen(QPen(border, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 10, 10);
}

} // namespace trovix::ui::metadata
