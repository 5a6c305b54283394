/*
 * Decides whether the machine is online from the adapter list that GetAdaptersAddresses returns.
 * It looks for an adapter that is up, is not a software loopback, and holds a unicast address that
 * is neither loopback nor, for IPv6, link-local. ProgramNetworkCheck chooses between this live
 * check and a fixed answer taken from an environment variable.
 */
#include "update/NetworkState.h"

#include <string>
#include <vector>

namespace kx::update {
namespace {

bool IsOutsideAddress(const SOCKADDR* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    // Any 127.x.x.x is this machine, and 0.0.0.0 is no address at all.
    unsigned char first = v4->sin_addr.S_un.S_un_b.s_b1;
    return first != 127 && v4->sin_addr.S_un.S_addr != 0;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const unsigned char* b = v6->sin6_addr.u.Byte;
    bool loopback = true;
    // ::1 is fifteen zero bytes followed by 1.
    for (int i = 0; i < 15; ++i) loopback = loopback && b[i] == 0;
    loopback = loopback && b[15] == 1;
    // fe80::/10 means a first byte of 0xFE and second-byte top bits of 10. fe80 and febf match,
    // fec0 does not.
    bool linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;  // present even when offline
    return !loopback && !linkLocal;
  }
  return false;
}

}  // namespace

bool HasOutsideAddress(const IP_ADAPTER_ADDRESSES* adapters) {
  for (const auto* adapter = adapters; adapter; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (const auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next)
      if (IsOutsideAddress(unicast->Address.lpSockaddr)) return true;
  }
  return false;
}

bool IsNetworkConnected() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // Starts at 16 KiB. On overflow the call stores the needed size in size, so the next pass
  // resizes to it, up to four calls.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result =
        ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                               nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return false;  // ERROR_NO_DATA: no adapter at all
  return HasOutsideAddress(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()));
}

std::function<bool()> ProgramNetworkCheck() {
  wchar_t value[16] = {};
  DWORD length = ::GetEnvironmentVariableW(L"KX_NETWORK_STATE", value, 16);
  // A value of 16 or more characters returns a length of at least 16, so it is ignored like an
  // unset or unknown value.
  std::wstring state = length > 0 && length < 16 ? std::wstring(value, length) : L"";
  if (state == L"online") return [] { return true; };
  if (state == L"offline") return [] { return false; };
  return IsNetworkConnected;
}

}  // namespace kx::update
