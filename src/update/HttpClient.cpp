/*
 * Performs one HTTP(S) GET through WinHTTP and sorts every failure into an HttpOutcome. HttpGet
 * opens a session, then a connection, then a request. Each is owned by a UniqueInternet, so every
 * handle opened so far is closed on any early return. It sends the request and waits for the
 * response, accepts only status 200, and checks the announced length against maxBytes. It then
 * streams the body in pieces to the caller's sink. The HttpResult carries the outcome together
 * with the WinHTTP error, the status and the bytes delivered, each where known.
 */
#include "update/HttpClient.h"

#include <winhttp.h>

#include <vector>

#include "platform/ProductInfo.h"
#include "ui/DecimalText.h"

namespace kx::update {
namespace {

// Owns one WinHTTP handle and closes it on destruction. It cannot be copied, so this owner closes
// a handle at most once. In HttpGet the request is destroyed first and the session last.
class UniqueInternet {
 public:
  explicit UniqueInternet(HINTERNET h = nullptr) : h_(h) {}
  UniqueInternet(const UniqueInternet&) = delete;
  UniqueInternet& operator=(const UniqueInternet&) = delete;
  ~UniqueInternet() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// Compares the literal text only, so a name that merely resolves to this machine is not matched.
// The IPv6 loopback counts both with and without brackets.
bool IsLoopbackHost(const std::wstring& host) {
  return host == L"127.0.0.1" || host == L"localhost" || host == L"[::1]" || host == L"::1";
}

// Errors before a connection exists mean the host cannot be reached.
bool IsReachError(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_LOGIN_FAILURE:
    case ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND:
      return true;
    default:
      return false;
  }
}

// A status or bytes of zero means no response arrived or no body was delivered.
HttpResult Failure(HttpOutcome outcome, DWORD error, DWORD status = 0, std::uint64_t bytes = 0) {
  return HttpResult{outcome, error, status, bytes};
}

// Returns 0 both for a missing header and for text that is not plain decimal or would overflow. A
// result of 0 switches off both length checks in HttpGet.
std::uint64_t QueryContentLength(HINTERNET request) {
  wchar_t text[32] = {};
  // The size is in bytes: 32 wide characters is 64 bytes. A longer value makes the query fail,
  // which gives 0.
  DWORD size = sizeof text;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
    return 0;
  std::uint64_t value = 0;
  for (const wchar_t* p = text; *p; ++p) {
    // The bound is checked before multiplying, so value * 10 + 9 cannot wrap. For example, "1234"
    // steps through 1, 12, 123 and 1234, while a sign or a space returns 0.
    if (*p < L'0' || *p > L'9' || value > (UINT64_MAX - 9) / 10) return 0;
    value = value * 10 + static_cast<std::uint64_t>(*p - L'0');
  }
  return value;
}

}  // namespace

std::wstring HttpServer::UrlOf(const std::wstring& path) const {
  return scheme + L"://" + host + L":" + DecimalText(port) + path;
}

HttpResult HttpGet(const HttpServer& server, const std::wstring& path, std::uint64_t maxBytes,
                   const HttpTimeouts& timeouts, const HttpSink& sink) {
  static const std::wstring agent = std::wstring(kProductName) + L"/" + kProductVersion;
  // The machine's proxy for the product's site; never a proxy for this machine.
  DWORD access = IsLoopbackHost(server.host) ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  UniqueInternet session(::WinHttpOpen(agent.c_str(), access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return Failure(HttpOutcome::kHostUnreachable, ::GetLastError());
  ::WinHttpSetTimeouts(session.get(), timeouts.resolveMs, timeouts.connectMs, timeouts.sendMs, timeouts.receiveMs);

  std::wstring host = server.host;
  // WinHttpConnect takes an IPv6 literal without brackets, so "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == L'[' && host.back() == L']') host = host.substr(1, host.size() - 2);
  UniqueInternet connection(::WinHttpConnect(session.get(), host.c_str(), server.port, 0));
  if (!connection) return Failure(HttpOutcome::kHostUnreachable, ::GetLastError());

  // WinHttpOpenRequest requires a null-terminated list of accept types.
  static const wchar_t* const acceptAll[] = {L"*/*", nullptr};
  UniqueInternet request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              const_cast<const wchar_t**>(acceptAll),
                                              server.secure() ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return Failure(HttpOutcome::kHostUnreachable, ::GetLastError());
  // Never a cached or transformed copy: the bytes are checked against their hash.
  const wchar_t* headers = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";

  // A header length of -1 tells WinHTTP that the header string is null-terminated.
  if (!::WinHttpSendRequest(request.get(), headers, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    DWORD error = ::GetLastError();
    return Failure(IsReachError(error) ? HttpOutcome::kHostUnreachable : HttpOutcome::kConnectionLost, error);
  }
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
    DWORD error = ::GetLastError();
    // A server that accepts the connection and then closes it without an answer
    // was reached: the connection broke off.
    return Failure(error == ERROR_WINHTTP_NAME_NOT_RESOLVED || error == ERROR_WINHTTP_CANNOT_CONNECT ||
                           error == ERROR_WINHTTP_SECURE_FAILURE
                       ? HttpOutcome::kHostUnreachable
                       : HttpOutcome::kConnectionLost,
                   error);
  }

  DWORD status = 0;
  DWORD statusSize = sizeof status;
  ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX);
  // If the status query above failed, status stays 0 and also ends here as kHttpError.
  if (status != 200) return Failure(HttpOutcome::kHttpError, 0, status);

  std::uint64_t announced = QueryContentLength(request.get());
  // Refuses on the announced length alone, before any byte reaches the sink. A length of 0 passes
  // and is checked piece by piece below.
  if (announced > maxBytes) return Failure(HttpOutcome::kTooLarge, 0, status);

  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    DWORD read = 0;
    if (!::WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read))
      return Failure(HttpOutcome::kConnectionLost, ::GetLastError(), status, total);
    if (read == 0) break;
    // Checked before the sink sees the piece, so the sink never gets more than maxBytes in all.
    // With maxBytes 100000, total 65536 and read 65536, the sum 131072 gives kTooLarge with bytes
    // 65536.
    if (total + read > maxBytes) return Failure(HttpOutcome::kTooLarge, 0, status, total);
    total += read;
    // A piece the sink refuses is still counted in bytes.
    if (!sink(buffer.data(), read)) return Failure(HttpOutcome::kStopped, 0, status, total);
  }
  // With 1000 bytes announced and 600 received, the result is kConnectionLost. A longer body is
  // capped only by maxBytes.
  if (announced != 0 && total < announced)
    return Failure(HttpOutcome::kConnectionLost, ERROR_WINHTTP_CONNECTION_ERROR, status, total);
  return HttpResult{HttpOutcome::kOk, 0, status, total};
}

}  // namespace kx::update
