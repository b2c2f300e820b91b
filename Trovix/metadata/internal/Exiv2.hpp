#pragma once
// exiv2's headers for the module's own .cpp files (exiv2 0.27 still names
// std::auto_ptr in them), with the format headers exiv2.hpp leaves out.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/bmffimage.hpp>
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#pragma GCC diagnostic pop
