/*
 * Explains why an input may fail to open, returning a short message, or empty when no problem was
 * found. cliDiagnose_source sorts the name with cliText_name. Local paths get a stat and open
 * test, and engine names are passed over. Anything else is split as a URL, its host is resolved,
 * and for TCP-based schemes a connection to the port is tried. cliDiagnose_sourceOr replaces an
 * empty answer with a fallback, and cliDiagnose_refuseEngineName prints the usage error for engine
 * names.
 */
#include "cli_diagnose.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/cli_text.h"

namespace {

std::string localProblem(const std::string& path) {
    struct stat st;
    // A missing path gives the system's text for the errno that stat set.
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (S_ISREG(st.st_mode)) {
        if (st.st_size == 0) return "the file is empty";
        // Opening and closing at once tests read permission, and only for regular files.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        close(fd);
    }
    return "";
}

int defaultPort(const std::string& scheme) {
    if (scheme == "rtmp") return 1935;
    if (scheme == "rtsp") return 554;
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    // Other schemes get -1, so no connection is tried unless the URL names a port.
    return -1;
}

// Connects to host:port with a short time-out; "" when a server accepts.
std::string connectProblem(const addrinfo* ai) {
    // A non-blocking socket makes connect return EINPROGRESS, and poll then caps the wait at 3000
    // ms.
    const int s = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return std::strerror(errno);
    std::string problem;
    if (connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            const int r = poll(&p, 1, 3000);
            int err = 0;
            socklen_t len = sizeof err;
            if (r == 0) problem = "the server does not answer";
            else if (r < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) problem = std::strerror(errno);
            else if (err) problem = std::strerror(err);
        } else {
            problem = std::strerror(errno);
        }
    }
    close(s);
    return problem;
}

}  // namespace

std::string cliDiagnose_source(const char* nameOrUrl) {
    if (!nameOrUrl || !*nameOrUrl) return "no name given";
    const CliName n = cliText_name(nameOrUrl);
    if (n.kind == CLI_NAME_LOCAL) return localProblem(n.path);
    if (n.kind == CLI_NAME_ENGINE) return "";

    char proto[32] = "", host[256] = "", path[16] = "";
    int port = -1;
    av_url_split(proto, sizeof proto, nullptr, 0, host, sizeof host, &port, path, sizeof path, nameOrUrl);
    // Without a host part there is nothing to resolve or connect to, so no problem is reported.
    if (!host[0]) return "";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0 || !res) return "cannot resolve the host name '" + cliText_escape(host) + "'";
    std::string problem;
    const std::string scheme = proto;
    if (port < 0) port = defaultPort(scheme);
    // UDP has no connection to test; for the TCP-based schemes a refused connection is the answer.
    if (port > 0 && scheme != "udp" && scheme != "rtp" && scheme != "srt") {
        // getaddrinfo was called without a service, so the port is written into the first address
        // by hand; only that first address is tried.
        if (res->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_port = htons(uint16_t(port));
        else if (res->ai_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(res->ai_addr)->sin6_port = htons(uint16_t(port));
        problem = connectProblem(res);
        // A refused connection is reworded to name the host.
        if (problem == std::strerror(ECONNREFUSED)) problem = "connection refused by " + cliText_escape(host);
    }
    freeaddrinfo(res);
    return problem;
}

std::string cliDiagnose_sourceOr(const char* nameOrUrl, const std::string& fallback) {
    const std::string problem = cliDiagnose_source(nameOrUrl);
    return problem.empty() ? fallback : problem;
}

bool cliDiagnose_refuseEngineName(const char* command, const char* nameOrUrl) {
    if (cliText_name(nameOrUrl).kind != CLI_NAME_ENGINE) return false;
    const std::string name = cliText_escape(nameOrUrl);
    std::fprintf(stderr,
                 "halvion %s: %s: the player engine's input prefixes are read by 'halvion probe' only "
                 "(write ./%s for a local file of that name)\n",
                 command, name.c_str(), name.c_str());
    return true;
}
