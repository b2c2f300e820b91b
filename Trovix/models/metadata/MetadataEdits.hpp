#pragma once
// Edits of an ImageMetadata value that are more than a field assignment, as
// the editors make them: adding and removing keywords, and the preset saved
// from a record's description. Pure functions on a value; any thread.

#include "Trovix/metadata/ImageMetadata.hpp"
#include "Trovix/metadata/MetadataPreset.hpp"

#include <optional>

#include <string>
#include <string_view>

namespace trovix::models::metadata {

/// `text` without Unicode space separators (U+0020, U+00A0, U+3000, ...) and
/// tabs at either end; line breaks stay.
std::string trimmedKeyword(std::string_view text);

/// Appends `text`, trimmed, to the keywords of the IPTC group (made with
/// only that list when absent). Nothing when the trimmed text is empty or
/// already in the list (canonical equivalence, case-sensitive). True when
/// `metadata` changed.
bool addKeyword(trovix::metadata::ImageMetadata& metadata, std::string_view text);

/// Removes every keyword equal to `keyword` (as above), keeping the order of
/// the others; a list left empty, or empty before, becomes absent while the
/// IPTC group stays. Nothing without an IPTC group or keyword list.
void removeKeyword(trovix::metadata::ImageMetadata& metadata, std::string_view keyword);
/// The same for every keyword equal to one of `words`, in one pass over the
/// list however many there are.
void removeKeywords(trovix::metadata::ImageMetadata& metadata, const std::vector<std::string>& words);

/// A new preset (fresh id) named `name` trimmed as a keyword, holding the
/// creator, copyright, credit, source, place and keywords of the IPTC group
/// of `metadata` (nothing of them without the group; title and caption are
/// never part of a preset). Nothing for a blank name.
std::optional<trovix::metadata::MetadataPreset> descriptionPreset(std::string_view name,
                                                                  const trovix::metadata::ImageMetadata& metadata);

} // namespace trovix::models::metadata
