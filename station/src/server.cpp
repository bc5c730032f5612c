/*
 * Maps HTTP requests onto calls of one Station and turns their outcome into JSON, files or endless
 * streams. Each request first passes an access check, then a route; most routes run inside a
 * shared wrapper that answers with the station's new state or with an error status. Two routes
 * stream instead, events and preview frames, and hold a pool thread for as long as the viewer
 * stays, so they wake about once a second to look at the stop flag. The calls go in order:
 * construct, bind, serve, and stop from another thread.
 */
#include "server.h"

#include "access.h"
#include "files.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace station {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr unsigned kHttpThreads = 64;  // every viewer and every page's events hold one
constexpr const char* kBoundary = "scanstationframe";
constexpr const char* kTokenCookie = "scanstation_token";

/// The value of cookie `name` in a Cookie header ("" when it is not there).
std::string cookie_value(const std::string& header, const std::string& name) {
    // With "a=1; t=xy" and the name "t", the first piece ends at 3 and does not match; the second
    // starts at 5 and ends at 9, so 2 characters from position 7 are returned: "xy".
    std::size_t at = 0;
    while (at < header.size()) {
        const std::size_t end = std::min(header.find(';', at), header.size());
        std::size_t start = header.find_first_not_of(' ', at);
        // Requiring start to lie before end skips empty pieces and trailing spaces, where the
        // search for a non-space finds nothing or lands in a later piece.
        if (start < end && header.compare(start, name.size() + 1, name + "=") == 0)
            return header.substr(start + name.size() + 1, end - start - name.size() - 1);
        at = end + 1;
    }
    return "";
}

void send_json(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(j.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
    send_json(res, {{"error", message}}, status);
}

json body_json(const httplib::Request& req) {
    // An empty body counts as an empty object, so a route's default values apply; a rotate request
    // without a body turns the page by one quarter.
    if (req.body.empty()) return json::object();
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw Refusal(400, "the request body is not a JSON object");
    return j;
}

std::uint64_t page_id(const httplib::Request& req) {
    try {
        // The routes let only digits through, so what can fail here is a number too large for 64
        // bits, such as 18446744073709551616. No page can have it, hence 404.
        return std::stoull(req.matches[1].str());
    } catch (const std::exception&) {
        throw Refusal(404, "no such page");
    }
}

/// Runs `action`, answering with the station's state or its refusal.
template <typename F>
void answer(httplib::Response& res, Station& st, F&& action) {
    try {
        action();
        // An action that left something in the body keeps its own answer; one that only changed
        // the station is answered with the state after the change.
        if (res.body.empty()) send_json(res, st.state());
    } catch (const Refusal& r) {
        send_error(res, r.status, r.what());
    } catch (const json::exception& e) {
        // Catches a field of the wrong type, such as "quarters" given as text. This handler must
        // stand before the general one, because the JSON exceptions derive from std::exception and
        // would otherwise be answered with 500.
        send_error(res, 400, std::string("bad request: ") + e.what());
    } catch (const std::exception& e) {
        send_error(res, 500, e.what());
    }
}

void send_file(httplib::Response& res, const std::filesystem::path& path, const std::string& type) {
    auto bytes = read_whole_file(path);
    // A result that is still being made has no file under its final name, so a viewer asking early
    // gets 404 and can ask again.
    if (!bytes) return send_error(res, 404, "not there (yet)");
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(*bytes), type);
}

}  // namespace

HttpServer::HttpServer(Station& station, ServerConfig cfg)
    : station_(station), cfg_(std::move(cfg)), server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
    server_->set_payload_max_length(kMaxRequestBody);
    // An idle connection occupies a pool thread, so it is let go after 2 seconds to leave room for
    // the streams.
    server_->set_keep_alive_timeout(2);
    server_->set_read_timeout(10);
    // A viewer that stops taking data makes the write fail after 10 seconds, which ends its stream
    // and frees the thread.
    server_->set_write_timeout(10);
    routes();
}

// Does not wait for a serve() running on another thread; that call must have returned before the
// object goes away.
HttpServer::~HttpServer() { stop(); }

int HttpServer::bind() {
    // Both branches end in a port number or -1, so one check covers both. With port 0 the system
    // picks the port, and only the return value tells which.
    const int port = cfg_.port == 0 ? server_->bind_to_any_port(cfg_.host)
                                    : (server_->bind_to_port(cfg_.host, cfg_.port) ? cfg_.port : -1);
    if (port <= 0) throw std::runtime_error("cannot listen on " + cfg_.host + ":" + std::to_string(cfg_.port));
    return port;
}

// Needs a successful bind() first. It returns once the pool threads have finished, so an open
// stream holds it up until its loop sees the stop flag.
void HttpServer::serve() { server_->listen_after_bind(); }

void HttpServer::stop() {
    // The flag is what ends the streaming loops; stopping the listener alone would leave them
    // sending to their viewers.
    stopping_ = true;
    server_->stop();
}

// The void pointers keep httplib's types out of the header. On false the response is already
// filled in and no route may run.
bool HttpServer::allowed(const void* request, void* response) {
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);
    if (cfg_.token) {
        // The token comes in the address the station printed, then in a
        // cookie of this station's own (so that the page's own files and
        // images load), or from a program as a bearer token.
        std::string given = req.get_param_value("token");
        // Remembered because only a token from the address is turned into a cookie. The address
        // also wins over the other sources: a wrong token there is refused even when the cookie
        // holds the right one.
        const bool in_address = !given.empty();
        if (given.empty()) {
            const std::string auth = req.get_header_value("Authorization");
            if (auth.starts_with("Bearer ")) given = auth.substr(7);
        }
        if (given.empty()) given = cookie_value(req.get_header_value("Cookie"), kTokenCookie);
        if (!token_matches(given, *cfg_.token)) {
            send_error(res, 401, "this station needs its access token");
            return false;
        }
        if (in_address)
            res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + given + "; Path=/; HttpOnly; SameSite=Strict");
    } else if (!is_loopback_host(req.get_header_value("Host"))) {
        send_error(res, 403, "this station answers only to 127.0.0.1 and localhost");
        return false;
    }
    // A page of another site may not make this station act.
    if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin")) {
        const std::string origin = req.get_header_value("Origin");
        const auto scheme_end = origin.find("://");
        if (scheme_end == std::string::npos || origin.substr(scheme_end + 3) != req.get_header_value("Host")) {
            send_error(res, 403, "requests from other sites are refused");
            return false;
        }
    }
    return true;
}

void HttpServer::routes() {
    auto& s = *server_;
    Station& st = station_;
    // Runs ahead of both the mounted files and the routes, so the page itself needs the same
    // access as the API.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return allowed(&req, &res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
    });
    // An empty path leaves the API without a page; a path that is not a folder stops the
    // construction.
    if (!cfg_.www.empty() && !s.set_mount_point("/", cfg_.www.string()))
        throw std::runtime_error("the page's files are not in " + cfg_.www.string());
    s.set_file_request_handler([](const httplib::Request&, httplib::Response& res) {
        // The browser may keep the page's files but has to ask again before using them, so a
        // changed page is picked up on the next load.
        res.set_header("Cache-Control", "no-cache");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob:; connect-src 'self'; style-src 'self'; "
                       "script-src 'self'; frame-ancestors 'none'");
    });

    s.Get("/api/state", [&st](const httplib::Request&, httplib::Response& res) { send_json(res, st.state()); });

    s.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        // Subscribing comes before the first state is taken, so a change between the two still
        // reaches the viewer as an event.
        auto sub = station_.events().subscribe();
        auto first = std::make_shared<bool>(true);
        res.set_header("Cache-Control", "no-store");
        // httplib calls this function again and again until it returns false or the sink is done.
        // Each call sends one piece, and the shared pointers carry the subscription and the
        // first-call flag from call to call.
        res.set_chunked_content_provider("text/event-stream", [this, sub, first](std::size_t, httplib::DataSink& sink) {
            if (*first) {
                *first = false;
                // Tells the browser to reconnect 1000 ms after a loss. Every connection begins
                // with the full state, so a viewer that comes back needs no replay of what it
                // missed.
                const std::string hello = "retry: 1000\n\n" + sse_text({0, "state", station_.state().dump()});
                return sink.write(hello.data(), hello.size());
            }
            const auto quiet_until = Clock::now() + std::chrono::seconds(15);
            while (!stopping_ && !sub->closed()) {
                // Waits at most a second at a time so that stopping is noticed, while quiet_until
                // keeps counting over the whole 15 seconds.
                if (auto e = sub->next(std::min(quiet_until, Clock::now() + std::chrono::seconds(1)))) {
                    const std::string text = sse_text(*e);
                    return sink.write(text.data(), text.size());
                }
                // A line beginning with a colon is a comment that event clients ignore. Sending
                // one on a quiet stream makes the write fail when the viewer has gone, which
                // releases the thread.
                if (Clock::now() >= quiet_until) return sink.write(": still here\n\n", 14);
            }
            sink.done();
            return true;
        });
    });

    s.Get("/api/preview", [this](const httplib::Request&, httplib::Response& res) {
        // Published frames count from 1, so 0 lets a new viewer have the newest existing frame at
        // once.
        auto seen = std::make_shared<std::uint64_t>(0);
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
            [this, seen](std::size_t, httplib::DataSink& sink) {
                // The test for a closed hub is needed because next() then returns null without
                // waiting, and the loop would spin.
                while (!stopping_ && !station_.preview().closed()) {
                    auto f = station_.preview().next(*seen, Clock::now() + std::chrono::seconds(1));
                    if (!f) continue;
                    *seen = f->sequence;
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        f->arrived.time_since_epoch()).count();
                    // The length lets the viewer cut out the JPEG without searching for the
                    // boundary. The frame number shows gaps: 7 followed by 12 means that frames 8
                    // to 11 were dropped for this viewer.
                    const std::string head = std::string("--") + kBoundary +
                                             "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                             std::to_string(f->jpeg.size()) + "\r\nX-Frame: " +
                                             std::to_string(f->sequence) + "\r\nX-Time: " + std::to_string(ms) +
                                             "\r\n\r\n";
                    // The frame's bytes go out as the camera sent them.
                    return sink.write(head.data(), head.size()) && sink.write(f->jpeg.data(), f->jpeg.size()) &&
                           sink.write("\r\n", 2);
                }
                sink.done();
                return true;
            });
    });

    s.Get("/api/preview.jpg", [&st](const httplib::Request&, httplib::Response& res) {
        const auto f = st.preview().latest();
        if (!f) return send_error(res, 503, "no preview frame yet");
        res.set_header("Cache-Control", "no-store");
        res.set_content(f->jpeg, "image/jpeg");
    });

    s.Post("/api/capture", [&st](const httplib::Request&, httplib::Response& res) {
        // The answer goes out when the request has been passed to the camera, not when the photo
        // is there; the new page follows as a state event.
        answer(res, st, [&] { st.capture(); });
    });
    s.Post(R"(/api/pages/(\d+)/rotate)", [&st](const httplib::Request& req, httplib::Response& res) {
        answer(res, st, [&] { st.rotate(page_id(req), body_json(req).value("quarters", 1)); });
    });
    s.Post(R"(/api/pages/(\d+)/retake)", [&st](const httplib::Request& req, httplib::Response& res) {
        answer(res, st, [&] { st.retake(page_id(req)); });
    });
    s.Post(R"(/api/pages/(\d+)/move)", [&st](const httplib::Request& req, httplib::Response& res) {
        answer(res, st, [&] {
            const json b = body_json(req);
            // The default of -1 makes a missing index fail the check below. The value stays signed
            // until then, since a negative number cast to size_t would become a huge position.
            const long long index = b.value("index", -1LL);
            if (index < 0) throw Refusal(400, "move needs an index of 0 or more");
            st.move(page_id(req), static_cast<std::size_t>(index));
        });
    });
    s.Delete(R"(/api/pages/(\d+))", [&st](const httplib::Request& req, httplib::Response& res) {
        answer(res, st, [&] { st.remove(page_id(req)); });
    });
    // Builds one handler per kind of file. The handler copies the kind and the type, because it
    // outlives this function.
    const auto page_file = [&st](PageFile f, const char* type) {
        return [&st, f, type](const httplib::Request& req, httplib::Response& res) {
            answer(res, st, [&] {
                // Holding the document here makes the check and the path refer to the same one,
                // even if another is opened meanwhile.
                const auto doc = st.document();
                const auto id = page_id(req);
                if (!doc->page(id)) throw Refusal(404, "no page " + std::to_string(id));
                send_file(res, doc->file(id, f), type);
            });
        };
    };
    s.Get(R"(/api/pages/(\d+)/thumbnail)", page_file(PageFile::thumbnail, "image/jpeg"));
    s.Get(R"(/api/pages/(\d+)/image)", page_file(PageFile::original, "image/jpeg"));
    s.Get(R"(/api/pages/(\d+)/cleaned)", page_file(PageFile::cleaned, "image/jpeg"));
    s.Get(R"(/api/pages/(\d+)/cleaned-thumbnail)", page_file(PageFile::cleaned_thumbnail, "image/jpeg"));
    s.Get(R"(/api/pages/(\d+)/laser)", page_file(PageFile::laser, "image/jpeg"));
    s.Get(R"(/api/pages/(\d+)/text)", page_file(PageFile::text, "text/plain; charset=utf-8"));
    s.Get(R"(/api/pages/(\d+)/pdf)", page_file(PageFile::pdf, "application/pdf"));

    s.Post("/api/languages", [&st](const httplib::Request& req, httplib::Response& res) {
        answer(res, st, [&] { st.set_languages(body_json(req).value("languages", std::string())); });
    });
    s.Post("/api/auto-capture", [&st](const httplib::Request& req, httplib::Response& res) {
        answer(res, st, [&] { st.set_auto_capture(body_json(req).value("on", false)); });
    });
    s.Post("/api/documents", [&st](const httplib::Request& req, httplib::Response& res) {
        answer(res, st, [&] { st.open_document(body_json(req).value("name", std::string())); });
    });
    s.Post("/api/upload", [&st](const httplib::Request& req, httplib::Response& res) {
        answer(res, st, [&] { st.upload(body_json(req).value("url", std::string())); });
    });

    // Called only after an export has succeeded, so that a refusal is shown as an error and not
    // offered as a download. The handlers take a copy, as this local is gone once the routes are
    // set up.
    const auto attachment = [&st](httplib::Response& res, const std::string& ext) {
        res.set_header("Content-Disposition", "attachment; filename=\"" + st.document()->name() + "." + ext + "\"");
        res.set_header("Cache-Control", "no-store");
    };
    s.Get("/api/export/pdf", [&st, attachment](const httplib::Request&, httplib::Response& res) {
        answer(res, st, [&] {
            std::string pdf = st.export_pdf();
            attachment(res, "pdf");
            res.set_content(std::move(pdf), "application/pdf");
        });
    });
    s.Get("/api/export/text", [&st, attachment](const httplib::Request&, httplib::Response& res) {
        answer(res, st, [&] {
            std::string text = st.export_text();
            attachment(res, "txt");
            res.set_content(std::move(text), "text/plain; charset=utf-8");
        });
    });
    s.Get("/api/export/zip", [&st, attachment](const httplib::Request& req, httplib::Response& res) {
        answer(res, st, [&] {
            int format = 6;
            try {
                // A missing parameter arrives as empty text, which stoi rejects. Whether the
                // number is a known format is decided by export_zip().
                format = std::stoi(req.get_param_value("format"));
            } catch (const std::exception&) {
                throw Refusal(400, "the ZIP needs a format number (0 to 15)");
            }
            std::string zip = st.export_zip(format);
            attachment(res, "zip");
            res.set_content(std::move(zip), "application/zip");
        });
    });
}

}  // namespace station
