/*
 * Turns a look into its stored text and back; the reverse direction compares against rawValue for
 * each listed look, so the texts are written down once.
 */
#include "UlaViewModels/StyleTypes.hpp"

#include <cstdlib>

namespace ula::viewmodels {

std::string_view rawValue(StyleTypes type) {
    switch (type) {
    case StyleTypes::automatic: return "Auto";
    case StyleTypes::light: return "Light";
    case StyleTypes::dark: return "Dark";
    }
    // Reached only with a value outside the enumerators, such as a bad cast.
    std::abort();
}

std::optional<StyleTypes> styleTypeFromRawValue(std::string_view raw) {
    for (StyleTypes type : allStyleTypes)
        if (rawValue(type) == raw) return type;
    return std::nullopt;
}

} // namespace ula::viewmodels
