#pragma once
// The sources the application registers at start-up: the filesystem source,
// then the Mail source over the Mail root (a stored Mail root record is
// activated first), switched on by the user setting "mailSourceEnabled".
// Reads the settings and resolves the record; call it once, off the main
// thread's hot path.

#include "Trovix/mail/sources/SourceRegistry.hpp"

namespace trovix::mail {

/// The user-settings flag that switches the Mail source on.
inline constexpr const char* mailSourceEnabledKey = "mailSourceEnabled";

/// Registers the two sources in `registry` (the shared one by default).
void registerStartupSources(SourceRegistry& registry = SourceRegistry::shared());

} // namespace trovix::mail
