// McpHandlerDispatch.cpp — the JSON-RPC methods of the MCP endpoint.
//
//   initialize                new session; negotiated version, capabilities, serverInfo, instructions
//                             (a client asking for a newer version than ours is an
//                             "mcp.negotiations" event, any other unknown one "mcp.protocol_errors")
//   ping                      {}
//   tools/list                {"tools": [definition...]}
//   tools/call                the tool's result; read-only tools (but four) under the watchdog;
//                             a result over maxToolResultBytes is replaced by an error result
//   prompts/list, prompts/get the prompt catalogue
//   resources/list, resources/templates/list, resources/read    McpHandlerResources.cpp
//   anything else             -32601 "Method not found", "mcp.protocol_errors"
// After every method one timing line goes to the MCP log ("<method> in <n> ms").
#include "Trovix/mcp/McpHandler.hpp"

#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/mcp/McpLog.hpp"
#include "Trovix/mcp/McpMainActorWatchdog.hpp"
#include "Trovix/mcp/McpPrompt.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

namespace trovix::mcp {
namespace {

// Null stands for three cases alike: no params, no such key, or a value that isn't a string. The
// pointer leads into params, so it may be used only while params lives unchanged.
const std::string* stringParam(const std::optional<AnyCodableValue::Object>& params, const char* key) {
    if (!params) return nullptr;
    auto it = params->find(key);
    return it == params->end() ? nullptr : it->second.string();
}

// Follows the same null rule as stringParam, for a nested object: callers can't tell a missing key
// from a value of the wrong type.
const AnyCodableValue::Object* objectParam(const std::optional<AnyCodableValue::Object>& params, const char* key) {
    if (!params) return nullptr;
    auto it = params->find(key);
    return it == params->end() ? nullptr : it->second.object();
}

/// The result of tools/call as sent: content, isError, structuredContent.
AnyCodableValue resultObject(const McpToolResult& result) {
    // The content items keep the tool's order. isError is sent even when false, while
    // structuredContent is left out altogether when the tool gave none.
    AnyCodableValue::Array content;
    for (const McpToolContent& item : result.content) content.emplace_back(item.jsonObject());
    AnyCodableValue::Object object{{"content", std::move(content)}, {"isError", result.isError}};
    if (result.structuredContent) object.emplace("structuredContent", *result.structuredContent);
    return AnyCodableValue(std::move(object));
}

// The bytes are those of the whole encoded result, structuredContent included, so the number can
// be well above the length of the visible text.
std::string oversizedResultMessage(std::string_view tool, std::size_t bytes) {
    return "The result of " + std::string(tool) + " is " + std::to_string(bytes) +
           " bytes, more than an MCP client takes in one message (limit " +
           std::to_string(McpHandler::maxToolResultBytes) +
           " bytes). Ask for less: one page at a time (page), fewer documents per call, or a file through "
           "save_to_path.";
}

// Answers a request whose name is missing or not a string. An unknown name gets the same error
// code, but a message that quotes the name.
JsonRpcError invalidParams() { return JsonRpcError{JsonRpcErrorCode::invalidParams, "Invalid params", {}}; }

// The tool and argument names here are plain text that nothing compares with the served tools, so
// renaming a tool or an argument means editing this text too.
std::string buildServerInstructions() {
    return "This server runs on " + api::localHostName() +
           ".local and indexes the user's local documents (PDFs, images) and, if enabled, Apple Mail there. File "
           "paths in tool calls refer to that computer.\n"
           "Choosing mail tools:\n"
           "\u2022 list_inbox \u2014 the emails currently in the Apple Mail INBOX (unified across all accounts), for "
           "\"what's in my inbox\" / \"latest inbox mail\". No query.\n"
           "\u2022 get_mail_recent \u2014 the newest indexed mails across ALL folders (Sent/Archive/Trash included). "
           "No query.\n"
           "\u2022 search_mail \u2014 full-text search of mail only; set inbox_only=true to search just the inbox.\n"
           "\u2022 search_documents \u2014 full-text search across documents AND mail together; use source_types to "
           "restrict.\n"
           "Inbox/folder membership is resolved from the live per-copy ledger, so results match what the user sees "
           "in Mail.app.\n"
           "\u2022 create_mail_draft \u2014 the only writing mail tool. It puts a prepared message plus attachments "
           "into Mail as a draft and never sends; there is no send tool. To answer a mail, pass its message-id as "
           "reply_to_message_id. Files from another machine: upload them first (POST "
           "/api/v1/mail/attachments?filename=<name>, raw bytes, same token) and pass {attachment_id}.\n"
           "\u2022 search_manual \u2014 how-to questions about the app itself (features, settings, shortcuts); "
           "get_manual_section fetches the full text of a section.";
}

} // namespace

// The text is built on the first call and kept until the process ends, so a later change of the
// host name doesn't show. The string is never deleted, which keeps the returned reference valid
// even while other statics are being destroyed.
const std::string& McpHandler::serverInstructions() {
    static const std::string* text = new std::string(buildServerInstructions());
    return *text;
}

// Tools named here run without the watchdog although they may be read-only; runTool looks the name
// up. Adding a tool that isn't read-only changes nothing, since such tools aren't watched anyway.
const std::set<std::string, std::less<>>& McpHandler::watchdogExemptTools() {
    static const auto* names = new std::set<std::string, std::less<>>{"search_documents", "get_document_text",
                                                                      "export_documents", "list_folders"};
    return *names;
}

// The fallback is used when the app identity carries no version, so serverInfo has a version
// string in either case.
std::string McpHandler::serverVersion() const { return context.appIdentity().version.value_or("1.0.0"); }

// Rounds to the nearest millisecond: 0.0014 s gives 1, 0.0016 s gives 2. The start must come from
// the same scheduler clock, or the difference means nothing.
std::int64_t McpHandler::elapsedMilliseconds(platform::Instant start) const {
    return std::llround(platform::toSeconds(context.scheduler->clock().now() - start) * 1000.0);
}

// Without a tool executor the list is empty. tools/list then answers an empty array and tools/call
// stops at "Unknown tool", so runTool doesn't get to use the null pointer.
std::vector<McpToolDefinition> McpHandler::servedTools() const {
    return tools ? tools->servedTools() : std::vector<McpToolDefinition>{};
}

// Every branch sets the response, and only initialize also sets the session id. Method names are
// compared exactly, case included.
McpHandler::Dispatched McpHandler::dispatch(const JsonRpcRequest& request, const JsonRpcId& id) {
    const platform::Instant start = context.scheduler->clock().now();
    // Used for the methods that can refuse a request: an error outcome becomes a failure response,
    // a value a success. The methods that can't refuse call success directly.
    const auto answer = [&id](MethodOutcome outcome) {
        if (auto* error = std::get_if<JsonRpcError>(&outcome)) return JsonRpcResponse::failure(id, std::move(*error));
        return JsonRpcResponse::success(id, std::move(std::get<AnyCodableValue>(outcome)));
    };
    const std::string& method = request.method;
    Dispatched dispatched;
    if (method == "initialize") {
        // The session id isn't part of the JSON result. It travels beside it in Dispatched, so
        // that the caller can hand it to the client separately.
        auto [result, sessionId] = handleInitialize(request.params);
        dispatched.response = JsonRpcResponse::success(id, std::move(result));
        dispatched.sessionId = std::move(sessionId);
    } else if (method == "ping") {
        dispatched.response = JsonRpcResponse::success(id, AnyCodableValue::Object{});
    } else if (method == "tools/list") {
        dispatched.response = JsonRpcResponse::success(id, handleToolsList());
    } else if (method == "tools/call") {
        dispatched.response = answer(handleToolsCall(request.params));
    } else if (method == "prompts/list") {
        dispatched.response = JsonRpcResponse::success(id, handlePromptsList());
    } else if (method == "prompts/get") {
        dispatched.response = answer(handlePromptsGet(request.params));
    } else if (method == "resources/list") {
        dispatched.response = JsonRpcResponse::success(id, handleResourcesList());
    } else if (method == "resources/templates/list") {
        // The method is answered with an empty array, so a client that asks for templates doesn't
        // run into "Method not found".
        dispatched.response =
            JsonRpcResponse::success(id, AnyCodableValue::Object{{"resourceTemplates", AnyCodableValue::Array{}}});
    } else if (method == "resources/read") {
        dispatched.response = answer(handleResourcesRead(request.params));
    } else {
        context.diagnostics->record("mcp.protocol_errors", "Unbekannte Methode: " + method);
        dispatched.response =
            JsonRpcResponse::failure(id, JsonRpcError{JsonRpcErrorCode::methodNotFound, "Method not found", {}});
    }
    // Reached for unknown methods too, but not when a handler throws. For tools/call this time
    // also covers encoding and measuring the result, so it can be longer than the tool's own
    // logged time.
    mcpLog(method + " in " + std::to_string(elapsedMilliseconds(start)) + " ms");
    return dispatched;
}

std::pair<AnyCodableValue, std::string>
McpHandler::handleInitialize(const std::optional<AnyCodableValue::Object>& params) {
    // The session is created before the version is looked at, so a client with a missing or
    // unknown version gets one as well.
    std::string sessionId = sessions.createSession();
    std::string version(McpProtocol::currentVersion);
    // A missing version, or one that isn't a string, is answered with the current version and
    // leaves no diagnostics event.
    if (const std::string* requested = stringParam(params, "protocolVersion")) {
        const std::string detail =
            "Client wollte " + *requested + ", geeinigt auf " + std::string(McpProtocol::currentVersion);
        // Only a supported version is echoed back. In both other cases version keeps the current
        // one, and the client has to decide whether it can go on with that; the request itself
        // doesn't fail.
        if (McpProtocol::isSupported(*requested))
            version = *requested;
        else if (McpProtocol::isNewerThanSupported(*requested))
            context.diagnostics->record("mcp.negotiations", detail);
        else
            context.diagnostics->record("mcp.protocol_errors", detail);
    }
    // The empty objects under capabilities announce that tools, prompts and resources exist,
    // without promising optional features such as change notifications.
    AnyCodableValue::Object result{
        {"protocolVersion", version},
        {"capabilities", AnyCodableValue::Object{{"tools", AnyCodableValue::Object{}},
                                                 {"prompts", AnyCodableValue::Object{}},
                                                 {"resources", AnyCodableValue::Object{}}}},
        {"serverInfo", AnyCodableValue::Object{{"name", "Trovix"}, {"version", serverVersion()}}},
        {"instructions", serverInstructions()},
    };
    return {AnyCodableValue(std::move(result)), std::move(sessionId)};
}

// Lists the same servedTools() that handleToolsCall searches, so a tool missing here can't be
// called by name either.
AnyCodableValue McpHandler::handleToolsList() const {
    AnyCodableValue::Array definitions;
    for (const McpToolDefinition& tool : servedTools()) definitions.emplace_back(tool.jsonObject());
    return AnyCodableValue::Object{{"tools", std::move(definitions)}};
}

// Runs one tool and turns what it throws into an error result, with the watchdog around the call
// where the tool calls for it.
McpToolResult McpHandler::runTool(const McpToolDefinition& tool,
                                  std::shared_ptr<const AnyCodableValue::Object> arguments) {
    // Shared, not copied: the arguments of an upload are megabytes.
    const auto operation = [tools = tools, name = tool.name, arguments = std::move(arguments)]() {
        try {
            return tools->execute(name, *arguments);
        } catch (const std::exception& e) {
            // The executor turns its failures into results; this root keeps a
            // broken tool from ending the process.
            mcpLog("Tool " + name + " warf: " + e.what());
            // The client gets this as a normal tools/call answer with isError set, and
            // handleToolsCall records it under "mcp.tool_errors". Only exceptions derived from
            // std::exception are caught.
            return McpToolResult::failure(std::string("Internal error: ") + e.what());
        }
    };
    // Both conditions must hold: search_documents is on the exempt list, so it goes unwatched even
    // when marked read-only. Tools that may write are never watched.
    const bool watch = tool.readOnlyHint && !watchdogExemptTools().contains(tool.name);
    platform::Scheduler& scheduler = *context.scheduler;
    platform::Executor& mainExecutor = *context.mainExecutor;
    // Unwatched tools take the same call with watch false. The probe captures the scheduler and
    // the main executor by reference, so both must outlive any probe still waiting for its answer.
    return McpMainActorWatchdog::run(
        watch, platform::seconds(watchdogCheckEverySeconds), scheduler,
        [&scheduler, &mainExecutor](McpMainActorWatchdog::ProbeAnswer answer) {
            McpMainActorWatchdog::mainActorResponds(platform::seconds(watchdogProbeLimitSeconds), mainExecutor,
                                                    scheduler, std::move(answer));
        },
        operation);
}

// Refuses in two ways: a bad or unknown name is a JSON-RPC error, while a tool that ran and failed
// is a successful response whose result has isError set.
McpHandler::MethodOutcome McpHandler::handleToolsCall(const std::optional<AnyCodableValue::Object>& params) {
    const std::string* name = stringParam(params, "name");
    if (!name) return invalidParams();
    // Arguments that are missing or not an object count as an empty object, which leaves it to the
    // tool to complain about what it needs.
    const AnyCodableValue::Object* given = objectParam(params, "arguments");
    // This is the one copy of the arguments; from here on the pointer is passed along.
    auto arguments = std::make_shared<const AnyCodableValue::Object>(given ? *given : AnyCodableValue::Object{});

    // servedTools() returns a fresh vector, and the iterator found below points into it. It must
    // therefore stay in this local until runTool has returned.
    const auto served = servedTools();
    auto tool = std::find_if(served.begin(), served.end(), [name](const auto& t) { return t.name == *name; });
    if (tool == served.end()) {
        context.diagnostics->record("mcp.tool_errors", "Unbekanntes Tool: " + *name);
        return JsonRpcError{JsonRpcErrorCode::invalidParams, "Unknown tool: " + *name, {}};
    }

    // Counts calls of known tools, including those that fail later. An unknown name has already
    // returned above.
    context.diagnostics->increment("mcp.tool_calls");
    const platform::Instant start = context.scheduler->clock().now();
    McpToolResult result = runTool(*tool, std::move(arguments));
    // Taken before the result is encoded, so the logged time is that of the tool run alone.
    const std::int64_t milliseconds = elapsedMilliseconds(start);
    AnyCodableValue answer = resultObject(result);
    // A result of exactly maxToolResultBytes still passes; one byte more is replaced. If encoding
    // fails there is no size to compare, and the answer stays as it is.
    if (const auto encoded = answer.encoded(); encoded && encoded->size() > maxToolResultBytes) {
        // result is replaced along with answer, so that the isError test below sees the failure
        // and an oversized result is recorded as a tool error rather than logged as a success.
        result = McpToolResult::failure(oversizedResultMessage(*name, encoded->size()));
        answer = resultObject(result);
    }

    // Failures go to diagnostics and successes to the log, for example "list_inbox nach 42 ms:
    // <text>" against "Tool list_inbox in 42 ms".
    if (result.isError) {
        // Only the first content item is looked at. If there is none, or it has no text, the event
        // ends after "ms: ".
        const std::string firstText =
            !result.content.empty() && result.content.front().text ? *result.content.front().text : std::string();
        context.diagnostics->record("mcp.tool_errors", *name + " nach " + std::to_string(milliseconds) +
                                                           " ms: " + ula::prefix(firstText, 200));
    } else {
        mcpLog("Tool " + *name + " in " + std::to_string(milliseconds) + " ms");
    }
    return answer;
}

AnyCodableValue McpHandler::handlePromptsList() const {
    AnyCodableValue::Array prompts;
    for (const McpPrompt& prompt : McpPrompt::catalogue()) {
        // Declared inside the loop because it is moved into its prompt below; each prompt starts
        // with an empty array, and one without arguments sends it empty.
        AnyCodableValue::Array arguments;
        for (const McpPrompt::Argument& argument : prompt.arguments)
            arguments.emplace_back(AnyCodableValue::Object{
                {"name", argument.name}, {"description", argument.description}, {"required", argument.required}});
        prompts.emplace_back(AnyCodableValue::Object{{"name", prompt.name},
                                                     {"title", prompt.title},
                                                     {"description", prompt.description},
                                                     {"arguments", std::move(arguments)}});
    }
    return AnyCodableValue::Object{{"prompts", std::move(prompts)}};
}

// Checks the name first, then the required arguments, and renders the prompt only when both hold.
McpHandler::MethodOutcome McpHandler::handlePromptsGet(const std::optional<AnyCodableValue::Object>& params) const {
    const std::string* name = stringParam(params, "name");
    if (!name) return invalidParams();
    const auto& catalogue = McpPrompt::catalogue();
    auto prompt = std::find_if(catalogue.begin(), catalogue.end(), [name](const auto& p) { return p.name == *name; });
    if (prompt == catalogue.end())
        return JsonRpcError{JsonRpcErrorCode::invalidParams, "Unknown prompt: " + *name, {}};

    // Values that aren't strings are kept as empty text. A number given for a required argument is
    // therefore refused below as missing, while for an optional one the prompt is rendered with an
    // empty string.
    std::map<std::string, std::string> provided;
    if (const AnyCodableValue::Object* given = objectParam(params, "arguments"))
        for (const auto& [key, value] : *given) provided.emplace(key, value.string() ? *value.string() : "");

    // Reports the first gap in the order of the catalogue, one per request. Arguments the prompt
    // doesn't declare aren't refused; they are passed on to render.
    for (const McpPrompt::Argument& argument : prompt->arguments) {
        auto it = provided.find(argument.name);
        if (argument.required && (it == provided.end() || it->second.empty()))
            return JsonRpcError{JsonRpcErrorCode::invalidParams, "Missing required argument: " + argument.name, {}};
    }

    // The rendered prompt is sent as a single text message in the user's role.
    AnyCodableValue::Object message{
        {"role", "user"},
        {"content", AnyCodableValue::Object{{"type", "text"}, {"text", prompt->render(provided)}}},
    };
    return AnyCodableValue(AnyCodableValue::Object{{"description", prompt->description},
                                                   {"messages", AnyCodableValue::Array{std::move(message)}}});
}

} // namespace trovix::mcp
