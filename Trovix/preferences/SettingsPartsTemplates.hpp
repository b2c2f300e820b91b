/*
 * Ties a check box to a stored value in both directions, with one lambda reading the value back
 * after either side has changed.
 */
#pragma once
// The template of SettingsParts.hpp; include that header instead.

#include "Trovix/preferences/SettingsParts.hpp"

#include <QCheckBox>
#include <QSignalBlocker>

namespace trovix::preferences {

template <class Source, class Signal>
QCheckBox* boundCheckBox(const style::PimStyle& style, const QString& label, const QString& objectName, Source* source,
                         Signal changed, std::function<bool()> read, std::function<void(bool)> write,
                         std::function<bool()> enabled) {
    auto* box = primaryCheckBox(style, label, objectName);
    const auto show = [box, read, enabled] {
        // Blocks toggled while the box is set from the source; otherwise each refresh would call
        // `write`.
        const QSignalBlocker quiet(box);
        box->setChecked(read());
        if (enabled) box->setEnabled(enabled());
    };
    show();
    QObject::connect(source, changed, box, show);
    QObject::connect(box, &QCheckBox::toggled, box, [write, show](bool on) {
        write(on);
        // Reading back puts the box right if `write` did not take the value.
        show();
    });
    return box;
}

} // namespace trovix::preferences
