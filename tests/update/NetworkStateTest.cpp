// The online rule of the automatic update check over adapter lists built here
// (the machine's own adapters cannot be chosen), and the environment seam that
// tests of the whole program use in its place.
#include <gtest/gtest.h>

#include "update/NetworkState.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace kx::update::test {
namespace {

// Builds a linked adapter list the way GetAdaptersAddresses fills its buffer.
class AdapterList {
 public:
  // One unicast address in numeric text, parsed for the given family, AF_INET or AF_INET6.
  struct Address {
    int family;
    const char* text;  // numeric form
  };
  // Appends an adapter, chains its addresses through Next in the order given, and links the
  // adapter added before it to this one, so Head() walks the adapters in insertion order.
  void Add(IFTYPE type, IF_OPER_STATUS status, const std::vector<Address>& addresses) {
    IP_ADAPTER_ADDRESSES& adapter = adapters_.emplace_back();
    adapter.IfType = type;
    adapter.OperStatus = status;
    IP_ADAPTER_UNICAST_ADDRESS* previous = nullptr;
    for (const Address& a : addresses) {
      SOCKADDR_STORAGE& storage = sockets_.emplace_back();
      // Zeroed so that bytes the parser leaves untouched hold no garbage.
      std::memset(&storage, 0, sizeof storage);
      // On input, the room in storage; on output, the size of the parsed address, which becomes
      // iSockaddrLength.
      int length = sizeof storage;
      // Widened byte by byte, which is enough for the ASCII digits, dots and colons of numeric
      // addresses.
      std::wstring text(a.text, a.text + std::strlen(a.text));
      storage.ss_family = static_cast<ADDRESS_FAMILY>(a.family);
      EXPECT_EQ(::WSAStringToAddressW(text.data(), a.family, nullptr, reinterpret_cast<SOCKADDR*>(&storage), &length),
                0)
          << a.text;
      IP_ADAPTER_UNICAST_ADDRESS& unicast = unicasts_.emplace_back();
      unicast.Address.lpSockaddr = reinterpret_cast<SOCKADDR*>(&storage);
      unicast.Address.iSockaddrLength = length;
      (previous ? previous->Next : adapter.FirstUnicastAddress) = &unicast;
      previous = &unicast;
    }
    // Linking here keeps the list whole after every Add; the first adapter has no predecessor and
    // is the head.
    if (adapters_.size() > 1) adapters_[adapters_.size() - 2].Next = &adapter;
  }
  // Null for an empty list, which is the "no adapter at all" case.
  const IP_ADAPTER_ADDRESSES* Head() const { return adapters_.empty() ? nullptr : &adapters_.front(); }

 private:
  // Deques: elements stay where they are while the list grows.
  std::deque<IP_ADAPTER_ADDRESSES> adapters_;
  std::deque<IP_ADAPTER_UNICAST_ADDRESS> unicasts_;
  std::deque<SOCKADDR_STORAGE> sockets_;
};

// WSAStringToAddressW in AdapterList::Add needs Winsock started, so each test starts it and cleans
// it up.
class WinsockForParsing : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { ::WSACleanup(); }
};

using OnlineRule = WinsockForParsing;

// Each case builds a fresh list. The expectations count only an adapter that is up, is not
// loopback, and has an address that is not loopback, unspecified or IPv6 link-local. For example,
// the last case is online through its third adapter's 172.16.0.9.
TEST_F(OnlineRule, OnlyAnAdapterThatIsUpWithAnOutsideAddressCounts) {
  constexpr auto v4 = AF_INET;
  constexpr auto v6 = AF_INET6;
  struct Adapter {
    IFTYPE type;
    IF_OPER_STATUS status;
    std::vector<AdapterList::Address> addresses;
  };
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    bool online;
  } cases[] = {
      {"no adapter at all", {}, false},
      {"loopback only (a container without a network)",
       {{IF_TYPE_SOFTWARE_LOOPBACK, IfOperStatusUp, {{v4, "127.0.0.1"}, {v6, "::1"}}}},
       false},
      {"loopback adapter whatever its address",
       {{IF_TYPE_SOFTWARE_LOOPBACK, IfOperStatusUp, {{v4, "10.1.2.3"}}}},
       false},
      {"ethernet with a 127.x address", {{IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, {{v4, "127.8.9.10"}}}}, false},
      {"ethernet without an address yet", {{IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, {{v4, "0.0.0.0"}}}}, false},
      {"ethernet with only IPv6 link-local", {{IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, {{v6, "fe80::1:2"}}}}, false},
      {"ethernet with ::1", {{IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, {{v6, "::1"}}}}, false},
      {"cable pulled", {{IF_TYPE_ETHERNET_CSMACD, IfOperStatusDown, {{v4, "192.168.1.5"}}}}, false},
      {"ethernet up", {{IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, {{v4, "192.168.1.5"}}}}, true},
      {"IPv6 only, global address",
       {{IF_TYPE_IEEE80211, IfOperStatusUp, {{v6, "fe80::1"}, {v6, "2001:db8::7"}}}},
       true},
      {"dial-up connection", {{IF_TYPE_PPP, IfOperStatusUp, {{v4, "10.64.0.2"}}}}, true},
      {"loopback first, a live adapter after it",
       {{IF_TYPE_SOFTWARE_LOOPBACK, IfOperStatusUp, {{v4, "127.0.0.1"}}},
        {IF_TYPE_ETHERNET_CSMACD, IfOperStatusDown, {{v4, "192.168.1.5"}}},
        {IF_TYPE_IEEE80211, IfOperStatusUp, {{v6, "fe80::1"}, {v4, "172.16.0.9"}}}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdapterList list;
    for (const Adapter& a : c.adapters) list.Add(a.type, a.status, a.addresses);
    EXPECT_EQ(HasOutsideAddress(list.Head()), c.online);
  }
}

class NetworkStateVariable : public testing::Test {
 protected:
  // Cleared after each test so later tests get the machine's own answer.
  void TearDown() override { ::SetEnvironmentVariableW(L"KX_NETWORK_STATE", nullptr); }
};

TEST_F(NetworkStateVariable, NamesTheStateOrLeavesTheSystemsAnswer) {
  ::SetEnvironmentVariableW(L"KX_NETWORK_STATE", L"online");
  // A check is created and called each time, after the variable is set.
  EXPECT_TRUE(ProgramNetworkCheck()());
  ::SetEnvironmentVariableW(L"KX_NETWORK_STATE", L"offline");
  EXPECT_FALSE(ProgramNetworkCheck()());
  // Anything else, or nothing, is the machine's own answer.
  bool system = IsNetworkConnected();
  // Only exactly "online" and "offline" name a state. A different case, an empty value, another
  // word or an over-long value all fall back to the system.
  for (const wchar_t* other : {L"", L"ONLINE", L"yes", L"online-and-more-than-sixteen-characters"}) {
    ::SetEnvironmentVariableW(L"KX_NETWORK_STATE", other);
    EXPECT_EQ(ProgramNetworkCheck()(), system);
  }
  ::SetEnvironmentVariableW(L"KX_NETWORK_STATE", nullptr);
  EXPECT_EQ(ProgramNetworkCheck()(), system);
}

}  // namespace
}  // namespace kx::update::test
