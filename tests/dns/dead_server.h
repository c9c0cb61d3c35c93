#pragma once

// A DNS server that never answers, for the crawler check's tests.

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <stdexcept>
#include <string>

namespace botsift::test {

// A DNS server that never answers: a UDP socket of ours on loopback, bound and never read, for
// as long as the tests run, so that nothing else can take its port meanwhile.
inline std::string DeadServer() {
    static const std::string address = [] {
#if defined(_WIN32)
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        using Length = int;
#else
        using Length = socklen_t;
#endif
        const auto held = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Length size = sizeof at;
        if (::bind(held, reinterpret_cast<const sockaddr*>(&at), size) != 0 ||
            ::getsockname(held, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            throw std::runtime_error("no UDP socket on loopback for a silent DNS server");
        return "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    }();
    return address;
}

}  // namespace botsift::test
