#pragma once
// Colours kept where only texts are stored (the settings store): a colour's
// stored form is its colour text "#RRGGBBAA" (UlaViewModels/Color.hpp),
// never an archived object. Reading takes "#" and six or eight hexadecimal
// digits in either case, with white space around; any other text, which only
// a damaged or foreign value can be, reads as opaque black. No state; any thread.

#include "UlaViewModels/Color.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace trovix::ui {

std::string colorRawValue(const ula::viewmodels::Color& color);
/// The colour of a stored text; nothing when the text is not a colour text.
std::optional<ula::viewmodels::Color> parseColorRawValue(std::string_view text);
/// The colour of a stored text; opaque black when it is not a colour text.
ula::viewmodels::Color colorFromRawValue(std::string_view text);

} // namespace trovix::ui
