/*
 * Serves fixed answers over HTTP on a loopback port for download tests. The constructor binds a
 * port chosen by the system and starts an accept thread. Each connection gets its own thread,
 * which reads the request head, counts the path and answers from the route table under the mutex,
 * or with 404. A route sends its body whole, cuts it short, or cuts it short and then holds the
 * connection until the release event is set.
 */
#include "TestHttpServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdexcept>

namespace kx::update::test {
namespace {

struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

SOCKET BoundLoopbackSocket(std::uint16_t* port) {
  // Started once, on the first socket, for the whole process.
  static WinsockUser winsock;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  address.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind failed");
  int length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return s;
}

bool SendAll(SOCKET s, const char* data, std::size_t size) {
  while (size > 0) {
    int sent = ::send(s, data, static_cast<int>(size), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

// A port that had no listener a moment ago, for tests of a refused connection.
std::uint16_t ClosedPort() {
  std::uint16_t port = 0;
  SOCKET s = BoundLoopbackSocket(&port);
  ::closesocket(s);
  return port;
}

TestHttpServer::TestHttpServer() {
  // Manual-reset, so one SetEvent frees every stalled connection, including any that stall later.
  releaseEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SOCKET s = BoundLoopbackSocket(&port_);
  ::listen(s, 16);
  listener_ = s;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  // Set before the listener is closed, so the accept that then fails ends the loop. The event
  // frees stalled connections so their threads can be joined.
  stopping_ = true;
  ::SetEvent(releaseEvent_);
  ::closesocket(static_cast<SOCKET>(listener_));
  acceptThread_.join();
  for (std::thread& client : clients_) client.join();
  ::CloseHandle(releaseEvent_);
}

void TestHttpServer::Set(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

void TestHttpServer::ReleaseStalls() { ::SetEvent(releaseEvent_); }

int TestHttpServer::Requests(const std::string& path) {
  std::lock_guard lock(mutex_);
  return requests_[path];
}

void TestHttpServer::AcceptLoop() {
  for (;;) {
    SOCKET client = ::accept(static_cast<SOCKET>(listener_), nullptr, nullptr);
    if (client == INVALID_SOCKET || stopping_) {
      if (client != INVALID_SOCKET) ::closesocket(client);
      return;
    }
    std::lock_guard lock(mutex_);
    clients_.emplace_back([this, client] { Serve(client); });
  }
}

void TestHttpServer::Serve(std::uintptr_t rawClient) {
  SOCKET client = static_cast<SOCKET>(rawClient);
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the head, or 64 KiB; a request body is never read.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    int n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::string path;
  // The path is the text between "GET " and the next space, so "GET /a.bin HTTP/1.1" gives
  // "/a.bin"; any other request counts under the empty path.
  if (request.rfind("GET ", 0) == 0) path = request.substr(4, request.find(' ', 4) - 4);

  Route route;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    ++requests_[path];
    if (auto it = routes_.find(path); it != routes_.end()) {
      // Copied so the answer is sent without holding the lock.
      route = it->second;
      found = true;
    }
  }
  if (!found) {
    route.status = 404;
    route.body = "not here";
  }
  // Content-Length is always the full body size, so a cut answer looks short to the client: with a
  // 1000-byte body and cutAfter 100, the header says 1000 but only 100 bytes follow.
  std::string head =
      "HTTP/1.1 " + std::to_string(route.status) + (route.status == 200 ? " OK" : " Error") +
      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(route.body.size()) +
      "\r\nConnection: close\r\n\r\n";
  if (SendAll(client, head.data(), head.size())) {
    std::size_t count =
        route.mode == Route::Mode::kNormal ? route.body.size() : std::min(route.cutAfter, route.body.size());
    SendAll(client, route.body.data(), count);
    // Keeps the connection open for up to 60 seconds, until ReleaseStalls or the destructor sets
    // the event.
    if (route.mode == Route::Mode::kStall) ::WaitForSingleObject(releaseEvent_, 60000);
  }
  // A graceful close: the end of the answer, then whatever the client still
  // sends until it closes too. A socket closed with unread data ends in a
  // reset, which may throw away the answer's last bytes before the client has
  // read them.
  ::shutdown(client, SD_SEND);
  // Bounds the drain, so a client that never closes holds this thread for at most 5 seconds per
  // read.
  const DWORD drainMs = 5000;
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&drainMs), sizeof drainMs);
  while (::recv(client, buffer, sizeof buffer, 0) > 0) {
  }
  ::closesocket(client);
}

}  // namespace kx::update::test
