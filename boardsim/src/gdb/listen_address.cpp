// Parsing of the server's listen address.
#include "gdb/listen_address.hpp"

#include <arpa/inet.h>

namespace boardsim::gdb {

namespace {
constexpr uint32_t limited_broadcast = 0xFFFFFFFF;
constexpr uint32_t multicast_mask = 0xF0000000, multicast_net = 0xE0000000;  // 224.0.0.0/4

// Digits only, of any count: a sign, blanks or a base prefix would be read differently elsewhere.
uint16_t parse_port(std::string_view text, std::string_view whole) {
  auto fail = [&] { return AddressError("'" + std::string(whole) + "': the port must be decimal digits, 0 to 65535"); };
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) throw fail();
  unsigned long port = 0;
  for (char digit : text) {
    port = port * 10 + static_cast<unsigned long>(digit - '0');
    if (port > 65535) throw fail();
  }
  return uint16_t(port);
}

// A server listens on an address of this host: a broadcast or multicast address names many.
std::string parse_host(std::string_view text, std::string_view whole) {
  if (text == "localhost") return default_listen_host;
  in_addr address{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) {
    throw AddressError("'" + std::string(whole) + "': the host must be a dotted IPv4 address or localhost");
  }
  const uint32_t host = ntohl(address.s_addr);
  if (host == limited_broadcast)
    throw AddressError("'" + std::string(whole) + "': a broadcast address, where no server can listen");
  if ((host & multicast_mask) == multicast_net)
    throw AddressError("'" + std::string(whole) + "': a multicast address, where no server can listen");
  return std::string(text);
}
}  // namespace

ListenAddress parse_listen_address(std::string_view text) {
  ListenAddress address;
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    address.port = parse_port(text, text);
    return address;
  }
  address.host = parse_host(text.substr(0, colon), text);
  address.port = parse_port(text.substr(colon + 1), text);
  return address;
}

}  // namespace boardsim::gdb
