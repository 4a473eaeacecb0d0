// Preloaded into a compositor (LD_PRELOAD) by the test of the sessions' isolation
// (tests/test_hidden_wayland.py): every connection that the compositor accepts on a Unix socket
// adds a line to the file that ACCEPT_LOG names, the connecting process's pid and the socket's
// path. libwayland-server takes each client in through accept4 (accept where the kernel lacks
// it), so no client that reaches the compositor through its socket goes unrecorded.
//
// The compositor is none of the project's programs: this library is built without sanitizers
// in every build, as their runtime would have to be the compositor's first library.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void *next_function(const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "accept_log: no %s to pass on to\n", name);
        std::abort();
    }
    return symbol;
}

void record(int listener, int connection)
{
    const char *log = std::getenv("ACCEPT_LOG");
    sockaddr_un address{};
    socklen_t address_size = sizeof address;
    if (connection < 0 || !log ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &address_size) != 0 ||
        address.sun_family != AF_UNIX) {
        return;
    }
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size);
    char line[sizeof address.sun_path + 32];
    const int length =
        std::snprintf(line, sizeof line, "%d %s\n", static_cast<int>(peer.pid), address.sun_path);
    // One write of a whole line to a file opened for appending: lines never interleave.
    const int file = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0 || write(file, line, static_cast<std::size_t>(length)) != length) {
        std::fprintf(stderr, "accept_log: cannot write to %s\n", log);
        std::abort();
    }
    close(file);
}

} // namespace

extern "C" int accept4(int listener, sockaddr *address, socklen_t *size, int flags)
{
    using accept4_fn = int (*)(int, sockaddr *, socklen_t *, int);
    static const auto next = reinterpret_cast<accept4_fn>(next_function("accept4"));
    const int connection = next(listener, address, size, flags);
    record(listener, connection);
    return connection;
}

extern "C" int accept(int listener, sockaddr *address, socklen_t *size)
{
    using accept_fn = int (*)(int, sockaddr *, socklen_t *);
    static const auto next = reinterpret_cast<accept_fn>(next_function("accept"));
    const int connection = next(listener, address, size);
    record(listener, connection);
    return connection;
}
