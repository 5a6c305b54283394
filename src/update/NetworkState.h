// Whether the machine is online, as the automatic update check needs it.
#pragma once

// winsock2.h must come before windows.h pulls in the old winsock.h.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

#include <functional>

namespace kx::update {

// True when an adapter that is up holds an address other than a loopback one
// (an active dial-up connection shows up as such an adapter too).
bool IsNetworkConnected();

// The same rule over an adapter list as GetAdaptersAddresses returns it.
bool HasOutsideAddress(const IP_ADAPTER_ADDRESSES* adapters);

// The check the program's automatic update check uses: IsNetworkConnected,
// unless the environment variable KX_NETWORK_STATE says "online" or "offline".
// Tests of the whole program set it, so that a machine whose only adapter is
// the loopback one (a build container) runs them as any other.
std::function<bool()> ProgramNetworkCheck();

}  // namespace kx::update
