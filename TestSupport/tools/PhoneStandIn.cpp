// phone-stand-in: the sync server and the phone, played against the real
// program by hand. Run it with the program's HOME and XDG_* variables.
//
//   phone-stand-in share <folder> <folder id> <folder token> <sync port>
//       registers <folder>, shares it as server folder <folder id> (its sealed
//       marker) and points the program at http://127.0.0.1:<sync port>/; run
//       it while the program is stopped
//   phone-stand-in serve <sync port> <folder id>
//       the stand-in sync server, holding one folder that starts with
//       "welcome.pdf"; commands on standard input, each announced on the
//       folder's event stream:
//         add <path> <text>          the phone adds a file
//         replace <path> <text>      deletes and re-creates it in one batch
//         delete <path>              deletes it
//         oversize <path> <n> <m>    adds a file announced as n bytes that
//                                    serves m bytes
//         stall <path> <n> <m>       adds a file of n MiB whose download sends
//                                    m MiB and then stalls
//         fix <path>                 serves the announced bytes from now on
//         request <path> <n>         the desktop's file at <path> is listed,
//                                    and the phone files n requests for it and
//                                    one for a file the server doesn't hold,
//                                    each announced by an event at once
//         answers                    the statuses the program set, per request
//   phone-stand-in lan <port> <folder id> <folder token> <sends> <idle>
//       opens <idle> connections that send nothing, then <sends> files at once
//       to the LAN receiver on <port>, and tells how many arrived
#include "Platform/SecretStore.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/LanPhone.hpp"
#include "TestSupport/PskTlsClient.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "OrvEndpoints/OrvEndpoints.hpp"
#include "Trovix/mobile/MobileClientConnectEncryptionBox.hpp"
#include "Trovix/mobile/MobileClientConnectManagerSearchableFolders.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int share(const fs::path& folder, const std::string& folderId, const std::string& token, const std::string& port) {
    fs::create_directories(folder);
    if (!trovix::SecurityBookmarks().saveBookmark(folder)) {
        std::cerr << "no bookmark for " << folder << "\n";
        return 1;
    }
    platform::SecretStore store;
    const auto key = trovix::mobile::connectionKey(store);
    const auto sealed = key ? trovix::mobile::MobileClientConnectEncryptionBox{folderId, token}.sealedData(*key)
                            : std::nullopt;
    if (!sealed) {
        std::cerr << "the marker could not be sealed\n";
        return 1;
    }
    const auto marker = trovix::rootFolderDataDirectoryUrl(folder) /
                        trovix::mobile::MobileClientConnectManagerSearchableFolders::filenameSharingEnabled;
    fs::create_directories(marker.parent_path());
    testsupport::writeFileBytes(marker, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
    platform::SettingsStore::standard().set(orv::OrvEndpoints::syncServerBaseUrlKey, "http://127.0.0.1:" + port + "/");
    std::cout << "shared " << folder.string() << " as folder " << folderId << "; marker " << marker.string() << "\n";
    return 0;
}

/// One folder of the stand-in sync server, changed by the phone's commands.
class PhoneFolder {
public:
    PhoneFolder(testsupport::StandInSyncServer& server, std::string folderId)
        : server(server), folderId(std::move(folderId)) {
        create("welcome.pdf", "welcome", "welcome");
        publish();
    }

    /// One command line; false when it is not understood.
    bool run(const std::string& line) {
        std::istringstream in(line);
        std::string command, path;
        in >> command >> path;
        std::string rest;
        std::getline(in >> std::ws, rest);
        if (command == "add" && !path.empty()) {
            create(path, rest, rest);
        } else if (command == "replace" && find(path)) {
            remove(path);
            create(path, rest, rest);
        } else if (command == "delete" && find(path)) {
            remove(path);
        } else if (command == "oversize" && !path.empty()) {
            std::size_t announced = 0, served = 0;
            std::istringstream(rest) >> announced >> served;
            create(path, std::string(announced, 'a'), std::string(served, 'a'));
        } else if (command == "stall" && !path.empty()) {
            std::size_t whole = 0, sent = 0;
            std::istringstream(rest) >> whole >> sent;
            create(path, std::string(whole << 20, 's'), std::string(whole << 20, 's'));
            files.back().stallAfter = sent << 20;
        } else if (command == "fix" && find(path)) {
            find(path)->served = find(path)->announced;
            find(path)->stallAfter.reset();
            find(path)->url.clear();
        } else if (command == "request" && !path.empty()) {
            int count = 0;
            std::istringstream(rest) >> count;
            return fileRequests(path, count);
        } else if (command == "answers" && path.empty()) {
            tellAnswers();
            return true;
        } else {
            return false;
        }
        publish();
        server.pushEvent(folderId, "change", "{}", std::to_string(serverId));
        return true;
    }

private:
    struct File {
        std::int64_t id = 0;
        std::string path, announced, served, url;
        std::optional<std::size_t> stallAfter;
        std::string device = "Phone";
    };

    /// The desktop's file at `path` enters the listing (once); `count`
    /// requests for it and one for an unknown file, all pending, each
    /// announced at once.
    bool fileRequests(const std::string& path, int count) {
        if (!find(path)) {
            files.push_back({nextId++, path, {}, {}, {}, {}, "Desk"});
            std::cout << "listed the desktop's " << path << " as file " << files.back().id << std::endl;
        }
        for (int i = 0; i < count; ++i) requests.push_back({nextRequestId++, find(path)->id});
        requests.push_back({nextRequestId++, 999'999});
        publish();
        for (int i = 0; i <= count; ++i) server.pushEvent(folderId, "file_request", "{}");
        std::cout << requests.size() << " requests pending, " << count + 1 << " events sent" << std::endl;
        return true;
    }
    void tellAnswers() {
        std::map<std::string, std::map<std::string, int>> answers;
        for (const auto& request : server.requests())
            if (request.method == "PUT" && request.path.rfind("/sync/folders/" + folderId + "/file-requests/", 0) == 0)
                ++answers[request.path.substr(request.path.rfind('/') + 1)]
                         [json::parse(request.body, nullptr, false).value("status", "?")];
        const auto uploads = server.uploadedContents();
        for (const auto& [id, fileId] : requests) {
            std::cout << "request " << id << " (file " << fileId << "):";
            for (const auto& [status, times] : answers[std::to_string(id)]) std::cout << " " << status << " x" << times;
            std::cout << std::endl;
        }
        for (const auto& request : server.requests())
            if (request.method == "PUT" && request.path.ends_with("/content"))
                std::cout << "upload " << request.path << " (" << request.bodyBytes << " bytes)" << std::endl;
    }

    File* find(const std::string& path) {
        for (auto& file : files)
            if (file.path == path) return &file;
        return nullptr;
    }
    json record(const File& file, const char* action) {
        return {{"server_id", ++serverId},
                {"file_id", file.id},
                {"action", action},
                {"filename", fs::path(file.path).filename().string()},
                {"relative_path", file.path},
                {"has_content", true},
                {"size_bytes", file.announced.size()},
                {"sha256", testsupport::sha256Hex(file.announced)},
                {"source_device", file.device}};
    }
    void create(const std::string& path, const std::string& announced, const std::string& served) {
        files.push_back({nextId++, path, announced, served, {}, std::nullopt, "Phone"});
        changes.push_back(record(files.back(), "created"));
        std::cout << "change " << serverId << ": created " << path << " (file " << files.back().id << ", "
                  << announced.size() << " bytes announced, " << served.size() << " served)" << std::endl;
    }
    void remove(const std::string& path) {
        const File gone = *find(path);
        std::erase_if(files, [&](const File& file) { return file.path == path; });
        changes.push_back(record(gone, "deleted"));
        std::cout << "change " << serverId << ": deleted " << path << " (file " << gone.id << ")" << std::endl;
    }
    static testsupport::StandInResponse answer(const json& body) {
        return {200, {{"Content-Type", "application/json"}}, body.dump()};
    }
    /// Answers every request of the program from the folder as it is now.
    void publish() {
        const std::string base = "/sync/folders/" + folderId;
        json listing = json::array();
        json deviceListing = json::array();
        for (auto& file : files) {
            const json entry = {{"id", file.id},
                                {"filename", fs::path(file.path).filename().string()},
                                {"relative_path", file.path},
                                {"size_bytes", file.announced.size()},
                                {"sha256", testsupport::sha256Hex(file.announced)},
                                {"has_content", file.device == "Phone"},
                                {"source_device", file.device}};
            listing.push_back(entry);
            if (file.device != "Phone") continue;
            deviceListing.push_back(entry);
            if (file.url.empty())
                file.url = file.stallAfter ? server.addStallingDownload(file.served, *file.stallAfter)
                                           : server.addDownload(file.served);
            server.answer("GET", base + "/files/" + std::to_string(file.id) + "/url",
                          answer({{"url", file.url},
                                  {"filename", fs::path(file.path).filename().string()},
                                  {"size_bytes", file.announced.size()},
                                  {"content_type", "application/pdf"}}));
        }
        server.answer("GET", base + "/files?source=device",
                      answer({{"files", deviceListing}, {"total", deviceListing.size()}}));
        server.answer("GET", base + "/files", answer({{"files", listing}, {"total", listing.size()}}));
        for (std::int64_t since = 0; since <= serverId; ++since) {
            json page = json::array();
            for (const auto& change : changes)
                if (change["server_id"].get<std::int64_t>() > since) page.push_back(change);
            server.answer("GET", base + "/changes?since=" + std::to_string(since) + "&limit=500",
                          answer({{"changes", page}, {"latest_server_id", serverId}, {"has_more", false}}));
        }
        // Requests stay listed as pending, as a server does until it has taken their answers.
        json pending = json::array();
        for (const auto& [id, fileId] : requests) {
            pending.push_back({{"id", id}, {"file_id", fileId}, {"status", "pending"}});
            server.answer("PUT", base + "/file-requests/" + std::to_string(id),
                          answer({{"status", "updated"}, {"request_id", id}}));
        }
        server.answer("GET", base + "/file-requests?status=pending",
                      answer({{"requests", pending}, {"total", pending.size()}}));
        const json structure = {{"structure_hash", "stand-in"}, {"file_count", 0}};
        server.answer("PUT", base + "/structure", answer(structure));
        server.answer("PATCH", base + "/structure", answer(structure));
        server.answer("HEAD", base + "/structure", {200, {{"ETag", "\"stand-in\""}}, ""});
    }

    testsupport::StandInSyncServer& server;
    const std::string folderId;
    std::vector<File> files;
    std::vector<json> changes;
    std::vector<std::pair<std::int64_t, std::int64_t>> requests; ///< request id, file id
    std::int64_t nextRequestId = 1;
    std::int64_t nextId = 1;
    std::int64_t serverId = 0;
};

int serve(std::uint16_t port, const std::string& folderId) {
    testsupport::StandInSyncServer server(port);
    PhoneFolder folder(server, folderId);
    std::cout << "sync server on " << server.baseUrl() << std::endl;
    for (std::string line; std::getline(std::cin, line);)
        if (!line.empty() && !folder.run(line)) std::cout << "not understood: " << line << std::endl;
    std::cout << server.requestLines().size() << " requests served" << std::endl;
    return 0;
}

int lan(std::uint16_t port, const std::string& folderId, const std::string& token, int sends, int idle) {
    std::vector<std::unique_ptr<testsupport::PskTlsClient>> silent;
    for (int i = 0; i < idle; ++i) silent.push_back(std::make_unique<testsupport::PskTlsClient>(port));
    std::cout << idle << " idle connections open" << std::endl;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<std::string>> running;
    for (int i = 0; i < sends; ++i)
        running.push_back(std::async(std::launch::async, [=] {
            return testsupport::sendOverTheLocalNetwork(port, folderId, token, "lan/" + std::to_string(i) + ".pdf", "sent over the LAN, number " +
                                                                                      std::to_string(i));
        }));
    int arrived = 0;
    for (int i = 0; i < sends; ++i) {
        const auto answer = running[i].get();
        const auto done = trovix::mobile::LanTransferResponse::decode(answer);
        const bool ok = done && done->status == trovix::mobile::LanTransferResponse::Status::done;
        arrived += ok;
        std::cout << "send " << i << ": " << answer << std::endl;
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << arrived << " of " << sends << " arrived in " << seconds << " s with " << idle
              << " idle connections open" << std::endl;
    return arrived == sends ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "share") return share(args[1], args[2], args[3], args[4]);
    if (args.size() == 3 && args[0] == "serve") return serve(static_cast<std::uint16_t>(std::stoi(args[1])), args[2]);
    if (args.size() == 6 && args[0] == "lan")
        return lan(static_cast<std::uint16_t>(std::stoi(args[1])), args[2], args[3], std::stoi(args[4]),
                   std::stoi(args[5]));
    std::cerr << "usage: phone-stand-in share <folder> <folder id> <folder token> <sync port>\n"
                 "       phone-stand-in serve <sync port> <folder id>\n"
                 "       phone-stand-in lan <port> <folder id> <folder token> <sends> <idle>\n";
    return 2;
}
