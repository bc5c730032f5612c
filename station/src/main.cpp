// scanstation: the scan station, a browser page for turning a stack of
// pages into one searchable document with the document camera.
//
//   scanstation [--port N | --listen ADDR:PORT [--token-file FILE]] [options]

#include "access.h"
#include "server.h"
#include "station.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Goes to standard output for --help, with status 0, and to standard error after a usage error,
// with status 2.
const char kUsage[] =
    "usage: scanstation [options]\n"
    "\n"
    "Serves the scan station's page; open the address it prints in a browser.\n"
    "\n"
    "Options:\n"
    "  --port N             port on 127.0.0.1 (default 8080; 0: any free port)\n"
    "  --listen ADDR:PORT   listen on ADDR for other machines; every request then\n"
    "                       needs the access token\n"
    "  --token-file FILE    the access token (first line of FILE); default: a new one,\n"
    "                       printed at start\n"
    "  --data DIR           the station's folder (default $XDG_DATA_HOME/scanstation)\n"
    "  --document NAME      the document to open (default: the one open last)\n"
    "  --ocrtool PATH       the ocrtool program (default: ocrtool on the PATH)\n"
    "  --jobs N             pages recognised at once (default: one fewer than the cores)\n"
    "  --vid HEX --pid HEX  the scanner's USB ids (default 04fc 1101)\n"
    "  --www DIR            the page's files (default: installed with the program)\n";

// Never returns, which lets default_data_dir and number end in this call without a return value.
[[noreturn]] void usage_error(const std::string& msg) {
    std::cerr << "scanstation: " << msg << "\n" << kUsage;
    std::exit(2);
}

fs::path default_data_dir() {
    // A relative XDG_DATA_HOME is passed over, and HOME is tried next.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return fs::path(x) / "scanstation";
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local/share/scanstation";
    usage_error("neither XDG_DATA_HOME nor HOME is set: give --data DIR");
}

fs::path default_www() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = exe.parent_path().parent_path() / "share/scanstation/www";
        if (fs::exists(beside / "index.html")) return beside;
    }
    if (fs::exists(fs::path(STATION_WWW_INSTALLED) / "index.html")) return STATION_WWW_INSTALLED;
    return STATION_WWW_SOURCE;
}

int number(const std::string& v, const std::string& what, int base = 10) {
    try {
        std::size_t used = 0;
        const int n = std::stoi(v, &used, base);
        // stoi stops at the first character it cannot use: "80x" uses 2 of 3 and is refused. The
        // throw lands in the handler below, as do those for empty and overflowing values. In base
        // 16, "04fc" gives 1276.
        if (used != v.size()) throw std::invalid_argument(v);
        return n;
    } catch (const std::exception&) {
        usage_error("bad value '" + v + "' for " + what);
    }
}

}  // namespace

int main(int argc, char** argv) {
    station::StationConfig cfg;
    station::ServerConfig net;
    std::string token_file;
    bool lan = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        }
        // Every option except help takes a value, so one check here serves them all.
        if (i + 1 >= argc) usage_error("option " + a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--port") net.port = number(v, a);
        else if (a == "--listen") {
            // The last colon is the split, because an IPv6 address has colons of its own:
            // "[::1]:8080" gives "[::1]" and 8080, and the brackets are then removed.
            const auto colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0) usage_error("--listen needs ADDR:PORT");
            net.host = v.substr(0, colon);
            if (net.host.size() > 2 && net.host.front() == '[' && net.host.back() == ']')
                net.host = net.host.substr(1, net.host.size() - 2);
            net.port = number(v.substr(colon + 1), a);
            lan = true;
        } else if (a == "--token-file") token_file = v;
        else if (a == "--data") cfg.data_dir = v;
        else if (a == "--document") cfg.document = v;
        else if (a == "--ocrtool") cfg.ocrtool = v;
        else if (a == "--jobs") cfg.workers = static_cast<unsigned>(std::max(1, number(v, a)));
        else if (a == "--vid") cfg.vid = number(v, a, 16);
        else if (a == "--pid") cfg.pid = number(v, a, 16);
        else if (a == "--www") net.www = v;
        else usage_error("unknown option " + a);
    }
    // These checks wait until all the arguments are read, so the order of the options does not
    // matter.
    if (net.port < 0 || net.port > 65535) usage_error("the port is 0 to 65535");
    if (!token_file.empty() && !lan) usage_error("--token-file goes with --listen");
    if (!cfg.document.empty() && !station::valid_document_name(cfg.document))
        usage_error("a document name has 1 to 64 letters, digits, spaces, '-', '_' or '.'");
    // The default is looked up only when needed, so a missing HOME is no error with --data.
    if (cfg.data_dir.empty()) cfg.data_dir = default_data_dir();
    if (net.www.empty()) net.www = default_www();

    sigset_t sigs;
    sigemptyset(&sigs);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sigs, s);
    // sigwait below needs the signals blocked; otherwise their default action would end the
    // process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);  // every thread made below inherits it
    // A write to a connection the browser has closed then fails with an error instead of ending
    // the program.
    signal(SIGPIPE, SIG_IGN);

    try {
        if (lan) net.token = token_file.empty() ? station::new_token() : station::token_from_file(token_file);
        // The server is built on the station and declared after it, so it is destroyed first.
        station::Station st(cfg);
        station::HttpServer server(st, net);
        // The address is printed with the port that bind() returns, because with port 0 the number
        // is not known before.
        const int port = server.bind();
        // An IPv6 address needs its brackets back in a URL: "::1" is shown as "[::1]".
        const std::string shown = net.host.find(':') != std::string::npos ? "[" + net.host + "]" : net.host;
        std::string url = "http://" + shown + ":" + std::to_string(port) + "/";
        // Only a newly made token is printed; for one from a file, the file's name is shown
        // instead.
        if (net.token && token_file.empty()) url += "?token=" + *net.token;
        std::printf("scanstation: open %s\n", url.c_str());
        if (net.token && !token_file.empty()) std::printf("scanstation: the access token is in %s\n", token_file.c_str());
        std::printf("scanstation: documents in %s\n", cfg.data_dir.c_str());
        // Output to a pipe or file is buffered, and the address would stay there while sigwait
        // blocks.
        std::fflush(stdout);
        std::thread serving([&] { server.serve(); });
        int sig = 0;
        sigwait(&sigs, &sig);
        // join() waits for serve() to return, so stop() has to come first.
        server.stop();
        serving.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scanstation: %s\n", e.what());
        return 1;
    }
    return 0;
}
