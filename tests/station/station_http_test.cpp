// The station's HTTP side on 127.0.0.1, with no camera on the bus: what it
// answers, and every request it must refuse.
#include "server.h"
#include "station.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace station;

namespace {

// Runs a real Station behind an HttpServer on a loopback port, so that the tests talk to it as any
// HTTP client would. Construction goes from folder to station to server, and the port is bound
// before the serving thread starts, so client() has the number at once. Teardown must run the
// other way: stop the server, join the thread, destroy the server before the station it refers to,
// and only then remove the folder.
class Running {
public:
    explicit Running(std::optional<std::string> token = std::nullopt) {
        std::string t = (fs::temp_directory_path() / "station-http-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("no temporary folder");
        dir = t;
        fs::create_directories(dir / "www");
        std::ofstream(dir / "www" / "index.html") << "<!doctype html><title>station</title>";
        // Bait for path traversal: it lies next to www, so a single step up from the served folder
        // would reach it.
        std::ofstream(dir / "secret.txt") << "outside the page's folder";
        StationConfig cfg;
        cfg.data_dir = dir / "data";
        // The standard command that does nothing and reports failure, so no test depends on an
        // installed OCR program.
        cfg.ocrtool = "false";
        cfg.workers = 1;
        station = std::make_unique<Station>(cfg);
        ServerConfig net;
        // Port 0 lets the system pick a free one, so parallel runs do not collide; bind returns
        // the number chosen.
        net.port = 0;
        net.token = std::move(token);
        net.www = dir / "www";
        server = std::make_unique<HttpServer>(*station, net);
        port = server->bind();
        // serve blocks until the server is stopped, so it needs a thread of its own. The lambda
        // keeps this, so the object must stay where it is.
        serving = std::thread([this] { server->serve(); });
    }
    ~Running() {
        // Without stop first, join would wait for a serve that does not return; a thread still
        // joinable on destruction would end the program.
        server->stop();
        serving.join();
        server.reset();
        station.reset();
        fs::remove_all(dir);
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60);
        return c;
    }

    fs::path dir;
    std::unique_ptr<Station> station;
    std::unique_ptr<HttpServer> server;
    int port = 0;
    std::thread serving;
};

}  // namespace

TEST(StationHttp, AnswersAndRefusals) {
    Running r;
    auto c = r.client();
    auto state = c.Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    const auto j = nlohmann::json::parse(state->body);
    EXPECT_EQ(j["camera"], "disconnected");
    EXPECT_EQ(j["document"]["name"], "Document");
    // The default document is already on disk although no request has asked for one.
    EXPECT_TRUE(fs::exists(r.dir / "data" / "documents" / "Document" / "manifest.json"));

    auto capture = c.Post("/api/capture", "{}", "application/json");
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->status, 503);
    EXPECT_NE(capture->body.find("camera disconnected"), std::string::npos);

    // The table covers refusals by kind. %2e%2e is the escaped form of two dots, so traversal is
    // tried both plain and encoded. The page number with 23 digits does not fit into 64 bits and
    // must still end as a plain 404. Names that would leave the documents folder, malformed JSON
    // and a language list with shell characters give 400.
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
    } cases[] = {
        {"GET", "/index.html", "", 200},
        {"GET", "/../secret.txt", "", 404},
        {"GET", "/%2e%2e/secret.txt", "", 404},
        {"GET", "/api/pages/1/image", "", 404},
        {"GET", "/api/pages/99999999999999999999999/text", "", 404},
        {"POST", "/api/pages/1/rotate", "{}", 404},
        {"POST", "/api/documents", R"({"name":"../escape"})", 400},
        {"POST", "/api/documents", R"({"name":"."})", 400},
        {"POST", "/api/documents", "not json", 400},
        {"POST", "/api/languages", R"({"languages":"eng;rm -rf"})", 400},
        {"POST", "/api/upload", R"({"url":"file:///etc/passwd"})", 409},
        {"GET", "/api/export/pdf", "", 409},
        {"GET", "/api/export/zip?format=99", "", 400},
    };
    for (const auto& k : cases) {
        auto res = std::string(k.method) == "GET" ? c.Get(k.path) : c.Post(k.path, k.body, "application/json");
        ASSERT_TRUE(res) << k.path;
        EXPECT_EQ(res->status, k.status) << k.method << " " << k.path << ": " << res->body;
        // Checked for every case, so leaked bait is noticed even under the expected status.
        EXPECT_EQ(res->body.find("outside the page"), std::string::npos) << k.path;
    }
    // Seen from data/documents, the name ../escape would have landed here.
    EXPECT_FALSE(fs::exists(r.dir / "data" / "escape"));

    // Request bodies are bounded.
    auto big = c.Post("/api/languages", std::string(100 * 1024, ' '), "application/json");
    ASSERT_TRUE(big);
    // The body is 102400 spaces, which is not valid JSON either; 413 instead of 400 shows that
    // size is what refused it.
    EXPECT_EQ(big->status, 413);

    // A page of another site can neither reach the station through a host
    // name of its own nor make it act.
    auto rebound = c.Get("/api/state", {{"Host", "evil.example:8080"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    auto foreign = c.Post("/api/auto-capture", {{"Origin", "http://evil.example"}}, R"({"on":true})", "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    // Asked of the station directly: the status alone would not show that the refused request had
    // no effect.
    EXPECT_FALSE(r.station->state()["auto_capture"]);

    // A named document is made, opened and remembered.
    auto opened = c.Post("/api/documents", R"({"name":"Letters 1920"})", "application/json");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200);
    EXPECT_EQ(nlohmann::json::parse(opened->body)["document"]["name"], "Letters 1920");
    EXPECT_TRUE(fs::exists(r.dir / "data" / "documents" / "Letters 1920" / "manifest.json"));
}

TEST(StationHttp, EventsStartWithTheState) {
    Running r;
    auto c = r.client();
    std::string got;
    auto res = c.Get("/api/events", [&](const char* data, std::size_t n) {
        got.append(data, n);
        // Data may arrive in any pieces, so the search runs over all of it so far. Before the
        // event name has come, the inner find gives npos, and a search from npos finds nothing, so
        // reading goes on. Returning false then cancels a stream that would not end by itself,
        // which is why res is not checked.
        return got.find("\n\n", got.find("event: state")) == std::string::npos;  // until one whole event
    });
    EXPECT_NE(got.find("event: state\ndata: {"), std::string::npos) << got;
    EXPECT_NE(got.find("\"camera\":\"disconnected\""), std::string::npos);
}

TEST(StationHttp, EveryRequestNeedsTheToken) {
    const std::string token(40, 'k');
    Running r(token);
    auto c = r.client();
    for (const char* path : {"/", "/index.html", "/api/state", "/api/preview.jpg", "/api/events", "/api/export/pdf"}) {
        auto res = c.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 401) << path;
    }
    // The wrong token has the right length, so a comparison of lengths alone would not pass.
    EXPECT_EQ(c.Get("/api/state?token=" + std::string(40, 'x'))->status, 401);
    // One character short, and since all are the same letter it is also a prefix of the real
    // token; a comparison that stops at the shorter end would accept it.
    EXPECT_EQ(c.Get("/api/state", {{"Authorization", "Bearer " + token.substr(1)}})->status, 401);
    EXPECT_EQ(c.Get("/api/state", {{"Authorization", "Bearer " + token}})->status, 200);
    // The token's cookie comes second, so the header must be split and not just compared from its
    // start.
    EXPECT_EQ(c.Get("/api/state", {{"Cookie", "a=b; scanstation_token=" + token}})->status, 200);
    auto with_query = c.Get("/?token=" + token);
    ASSERT_TRUE(with_query);
    EXPECT_EQ(with_query->status, 200);
    // HttpOnly hides the cookie from scripts in the page, while the browser still sends it with
    // later requests.
    EXPECT_NE(with_query->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
    // With the token, any host name will do: the station listens for other machines.
    EXPECT_EQ(c.Get("/api/state", {{"Authorization", "Bearer " + token}, {"Host", "scanner.lan:8080"}})->status, 200);
}
