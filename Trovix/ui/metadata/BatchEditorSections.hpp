#pragma once
// The right-hand column of the batch editor: the header row (symbol, title,
// the badge with the number of fields to write while there are any) and six
// cards (camera, exposure, date and time, GPS, description, rating). Every
// field row is an apply switch (a checkbox named "toggle <field>") over its
// value control (named after the field: "cameraMake", "iso", "latitude",
// ...). A value control can be edited only while its switch is on; the
// switches are off limits while a save runs. Values go into the model's
// `edits` as they are typed (texts as typed, an emptied field as absent,
// numbers in the user's locale; text that doesn't parse keeps the value);
// switching a field on or off never changes its value. Main thread.

#include "Trovix/models/metadata/ExifBatchEditorViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

namespace trovix::ui::metadata {

/// The column; it lives as long as its parent and `model` must outlive it.
QWidget* makeBatchFieldColumn(const style::PimStyle& style, models::metadata::ExifBatchEditorViewModel& model,
                              double fontSize);

} // namespace trovix::ui::metadata
