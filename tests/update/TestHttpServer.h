// A small HTTP/1.1 server on 127.0.0.1 run by the test program itself, so that
// tests can drop or stall a transfer at an exact byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kx::update::test {

struct Route {
  enum class Mode {
    kNormal,  // the whole body
    kDrop,    // announce the whole body, send `cutAfter` bytes, close
    kStall,   // announce the whole body, send `cutAfter` bytes, wait for Release
  };
  std::string body;
  int status = 200;
  Mode mode = Mode::kNormal;
  std::size_t cutAfter = 0;
};

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  void Set(const std::string& path, Route route);
  // Lets stalled responses go on (they then close without sending the rest).
  void ReleaseStalls();
  int Requests(const std::string& path);

 private:
  void AcceptLoop();
  void Serve(std::uintptr_t client);

  std::uintptr_t listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> requests_;
  void* releaseEvent_;
  std::vector<std::thread> clients_;
  std::thread acceptThread_;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t ClosedPort();

}  // namespace kx::update::test
