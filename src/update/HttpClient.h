// One HTTP(S) GET through WinHTTP, streamed to a sink, with the failure kinds
// the updater reports told apart.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kx::update {

struct HttpServer {
  std::wstring scheme = L"https";  // "https" or "http"
  std::wstring host;
  std::uint16_t port = 443;

  bool secure() const { return scheme == L"https"; }
  // "https://host:port/path" for the events that name a URL.
  std::wstring UrlOf(const std::wstring& path) const;
};

struct HttpTimeouts {
  int resolveMs = 15000;
  int connectMs = 15000;
  int sendMs = 30000;
  int receiveMs = 30000;
};

enum class HttpOutcome {
  kOk,
  kHostUnreachable,  // name not resolved, connection refused or timed out, TLS refused
  kConnectionLost,   // the connection broke off after it was made
  kHttpError,        // the server answered with a status other than 200
  kTooLarge,         // the body is longer than allowed
  kStopped,          // the sink asked to stop
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::kOk;
  DWORD error = 0;   // Win32 / WinHTTP error code, when there is one
  DWORD status = 0;  // HTTP status code, once a response arrived
  std::uint64_t bytes = 0;
};

// Receives the body in pieces; returns false to stop the transfer.
using HttpSink = std::function<bool(const void* data, std::size_t size)>;

// Fetches path from server. At most maxBytes are accepted. A body shorter
// than its announced length is a lost connection.
HttpResult HttpGet(const HttpServer& server, const std::wstring& path, std::uint64_t maxBytes,
                   const HttpTimeouts& timeouts, const HttpSink& sink);

}  // namespace kx::update
