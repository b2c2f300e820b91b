// trovix-mcp — connects an assistant program that speaks MCP over standard
// input and output to the running Trovix application's /mcp endpoint.
//
// Configuration comes from the environment only (see Config.hpp); the one
// argument read is --help, which prints help.txt (also the manual page) and
// ends. Standard input and output carry newline-delimited JSON-RPC;
// diagnostics go to standard error, each line starting with "[trovix-mcp] ".
// Exit status: 0 after the input has ended, 2 when TRVX_TOKEN is missing, 1
// for any other failure to start.

#include "trovix-mcp/Bridge.hpp"
#include "trovix-mcp/Config.hpp"
#include "trovix-mcp/HelpText.hpp"

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string& text, int status) {
    const std::string line = text + "\n";
    [[maybe_unused]] const auto written = ::write(2, line.data(), line.size());
    std::_Exit(status);
}

// Fails when the text could not be written out.
int printHelp() {
    const auto& text = trovix::bridge::helpText;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) return printHelp();
    using trovix::bridge::Bridge;
    using trovix::bridge::BridgeError;
    using trovix::bridge::BridgeErrorCase;
    using trovix::bridge::Config;

    // A client that stops reading must not kill the bridge in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<Config> config;
    try {
        config = Config::fromProcessEnvironment();
    } catch (const BridgeError& error) {
        switch (error.errorCase) {
        case BridgeErrorCase::missingToken:
            fail(error.what(), 2);
        }
    } catch (const std::exception& error) {
        fail(std::string("Failed to start: ") + error.what(), 1);
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail("Failed to start: libcurl could not be initialised", 1);

    Bridge bridge(std::move(*config));
    bridge.run();
    // Work items still running after the drain are abandoned, not joined.
    std::_Exit(0);
}
