/*
 * Hands the bytes to the internal RTF reader and moves only the string out of its result.
 */
#include "Trovix/processing/RtfText.hpp"

#include "Trovix/processing/internal/TextReaders.hpp"

namespace trovix::processing {

std::optional<std::string> rtfPlainText(std::string_view bytes) {
    auto document = internal::readRtf(bytes);
    if (!document) return std::nullopt;
    return std::move(document->string);
}

} // namespace trovix::processing
