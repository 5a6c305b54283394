// Whether the machine is online, as the automatic update check needs it.
#pragma once

namespace kx::update {

// True when an adapter that is up holds an address other than a loopback one
// (an active dial-up connection shows up as such an adapter too).
bool IsNetworkConnected();

}  // namespace kx::update
