#pragma once
// The case names of the window's mode and of the keyboard focus ("search",
// "listView", ...), as the local API's window replies write them.

#include "Trovix/models/search/ListHost.hpp"

#include <string_view>

namespace trovix::models::search {

constexpr std::string_view caseName(UserinterfaceStates state) {
    switch (state) {
    case UserinterfaceStates::folder:
        return "folder";
    case UserinterfaceStates::search:
        return "search";
    case UserinterfaceStates::duplicateScan:
        return "duplicateScan";
    case UserinterfaceStates::rules:
        return "rules";
    case UserinterfaceStates::saveEmailAttachments:
        return "saveEmailAttachments";
    case UserinterfaceStates::autoReplyEmails:
        return "autoReplyEmails";
    }
    return "folder";
}

constexpr std::string_view caseName(FocusedField field) {
    switch (field) {
    case FocusedField::noFocus:
        return "noFocus";
    case FocusedField::sidebarView:
        return "sidebarView";
    case FocusedField::listView:
        return "listView";
    case FocusedField::searchFieldView:
        return "searchFieldView";
    case FocusedField::duplicatesScanList:
        return "duplicatesScanList";
    }
    return "noFocus";
}

} // namespace trovix::models::search
