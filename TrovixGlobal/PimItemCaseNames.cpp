/*
 * Maps enumerators to fixed texts with one switch per enum. The returned views point to string
 * literals, so they stay valid for the whole run. Neither switch has a default branch, which lets
 * a compiler that warns about unhandled enumerators point out a new one.
 */
#include "TrovixGlobal/PimItemCaseNames.hpp"

namespace trovix {

std::string_view caseName(PimItemTypes type) {
    switch (type) {
    case PimItemTypes::file:
        return "file";
    case PimItemTypes::folder:
        return "folder";
    case PimItemTypes::search:
        return "search";
    case PimItemTypes::folderBackNavigationItem:
        return "folderBackNavigationItem";
    case PimItemTypes::sidebarScannerItem:
        return "sidebarScannerItem";
    case PimItemTypes::scannerDateHeader:
        return "scannerDateHeader";
    case PimItemTypes::emailMessage:
        return "emailMessage";
    }
    // Reached only by a value that is no enumerator, for example from a cast; it passes as a file.
    return "file";
}

std::string_view caseName(PimItemProcessingStates state) {
    using S = PimItemProcessingStates;
    switch (state) {
    case S::complete:
        return "complete";
    case S::notProcessed:
        return "notProcessed";
    case S::textFileProcessing:
        return "textFileProcessing";
    case S::cloudProcessing:
        return "cloudProcessing";
    case S::imageReady:
        return "imageReady";
    case S::notSupported:
        return "notSupported";
    case S::pdfLocked:
        return "pdfLocked";
    case S::uploaded:
        return "uploaded";
    case S::readyForProcessing:
        return "readyForProcessing";
    case S::error:
        return "error";
    case S::downloaded:
        return "downloaded";
    case S::cloudFailed:
        return "cloudFailed";
    case S::cloudRejected:
        return "cloudRejected";
    }
    // Unlike the kind above, a value that is no enumerator, such as 2, gets a word of its own.
    return "unknown";
}

} // namespace trovix
