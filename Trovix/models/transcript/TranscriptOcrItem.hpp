#pragma once
// A text block the user made by selecting a region of a page: the transcript
// searches for its text. `index` numbers the blocks across documents and
// launches.

#include "UlaTools/Uuid.hpp"

#include <cstdint>
#include <string>

namespace trovix::models::transcript {

struct TranscriptOcrItem {
    ula::Uuid id;
    std::string stringContent;
    std::int64_t index = 0;
};

} // namespace trovix::models::transcript
