// slow_link: an X display over a slow network, on this machine.  Listens on
// TCP (127.0.0.1, port 6000 + N, display 127.0.0.1:N) and passes every
// connection on to a local X server's socket, holding each piece of data
// for the given time in each direction: a round trip then takes twice that,
// as over ssh -X to a far host.  Writes N and a newline on fd 1 (or on the
// --displayfd descriptor) once it listens, and serves until killed.
//
//   slow_link --socket /tmp/.X11-unix/XM --delay-ms D [--displayfd FD]
//
// Single-threaded: one poll loop moves the data of every connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Data read from one side, to be written to the other once it is due.
struct Piece {
    Clock::time_point due;
    std::string bytes;
};

struct Direction {
    int from = -1, to = -1;
    std::deque<Piece> held;
    bool ended = false;  // `from` has closed; `to` is shut once `held` is empty
};

struct Connection {
    Direction up, down;  // client to server, server to client
};

[[noreturn]] void fail(const char *what)
{
    std::perror(what);
    std::exit(1);
}

int connect_to_server(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Listens on the first free port of displays 100 to 199; returns N.
int listen_tcp(int &fd)
{
    for (int n = 100; n < 200; ++n) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(6000 + n));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(fd, 16) == 0)
            return n;
        close(fd);
    }
    std::fprintf(stderr, "slow_link: no free port for displays 100 to 199\n");
    std::exit(1);
}

// Moves what is due; returns false once the direction is done with.
bool deliver(Direction &d, Clock::time_point now)
{
    while (!d.held.empty() && d.held.front().due <= now) {
        const std::string &b = d.held.front().bytes;
        for (size_t sent = 0; sent < b.size();) {
            ssize_t n = write(d.to, b.data() + sent, b.size() - sent);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        d.held.pop_front();
    }
    if (d.ended && d.held.empty()) {
        shutdown(d.to, SHUT_WR);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string server;
    int delay_ms = -1, displayfd = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--socket"))
            server = argv[i + 1];
        else if (!std::strcmp(argv[i], "--delay-ms"))
            delay_ms = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--displayfd"))
            displayfd = std::atoi(argv[i + 1]);
    }
    if (server.empty() || delay_ms < 0) {
        std::fprintf(stderr, "usage: slow_link --socket PATH --delay-ms D [--displayfd FD]\n");
        return 2;
    }
    const auto delay = std::chrono::milliseconds(delay_ms);

    int listener = -1;
    const int display = listen_tcp(listener);
    dprintf(displayfd, "%d\n", display);
    if (displayfd != 1)
        close(displayfd);

    std::vector<Connection> conns;
    for (;;) {
        // What to watch, and when the next held piece falls due.
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        std::vector<Direction *> dirs{nullptr};
        Clock::time_point next = Clock::time_point::max();
        for (Connection &c : conns)
            for (Direction *d : {&c.up, &c.down}) {
                if (!d->ended && d->from >= 0) {
                    fds.push_back({d->from, POLLIN, 0});
                    dirs.push_back(d);
                }
                if (!d->held.empty() && d->held.front().due < next)
                    next = d->held.front().due;
            }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            timeout = wait.count() > 0 ? static_cast<int>(wait.count()) : 0;
        }
        if (poll(fds.data(), fds.size(), timeout) < 0)
            fail("poll");

        const Clock::time_point now = Clock::now();
        if (fds[0].revents & POLLIN) {
            int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            int to_server = client >= 0 ? connect_to_server(server) : -1;
            if (to_server >= 0) {
                int one = 1;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                Connection c;
                c.up.from = c.down.to = client;
                c.up.to = c.down.from = to_server;
                conns.push_back(std::move(c));
            } else if (client >= 0) {
                close(client);
            }
            continue;  // the pointers in dirs may have moved with conns
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                dirs[i]->held.push_back({now + delay, std::string(buf, static_cast<size_t>(n))});
            else
                dirs[i]->ended = true;
        }
        for (auto c = conns.begin(); c != conns.end();) {
            bool up = deliver(c->up, now), down = deliver(c->down, now);
            if (!up && !down) {
                close(c->up.from);
                close(c->down.from);
                c = conns.erase(c);
            } else {
                ++c;
            }
        }
    }
}
