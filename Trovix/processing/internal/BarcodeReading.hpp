#pragma once
// The barcodes and QR codes in a picture, as the canvas shows them: one line
// "[" + symbology + "] " + payload each, private to processing. zxing-cpp
// reads them; codes it can't read, or reads to an empty payload, are left out.

#include "Trovix/processing/Bitmap.hpp"

#include <string>

namespace trovix::processing::internal {

/// The lines of the codes in `image`, each ending with a line feed, in the
/// order zxing-cpp finds them; the empty text for none. Never throws; any
/// thread.
std::string barcodeLines(const Bitmap& image);

} // namespace trovix::processing::internal
