// The least a client can do: connect, send one line, copy the reply to stdout. The baseline
// against which lumarenctl's own start-up and work is measured.
//
//   control-bare-client <socket path> <request line>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    const size_t length = std::strlen(argv[2]);
    argv[2][length] = '\n';  // the terminating zero becomes the newline
    if (send(fd, argv[2], length + 1, MSG_NOSIGNAL) != static_cast<ssize_t>(length + 1)) return 1;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        if (write(1, buffer, static_cast<size_t>(n)) != n) return 1;
    return 0;
}
