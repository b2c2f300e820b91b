#pragma once
// The API token as a trovix program started on the test's XDG folders keeps
// it in the secret store file, for tests that drive the program over HTTP.

#include <string>

namespace testsupport {

/// The stored token; empty while there is none (or the file is unreadable).
std::string storedApiToken();

} // namespace testsupport
