// Parsing of the server's listen address.
#include "gdb/listen_address.hpp"

#include <arpa/inet.h>

namespace boardsim::gdb {

namespace {
uint16_t parse_port(std::string_view text, std::string_view whole) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    throw AddressError("'" + std::string(whole) + "': the port must be a number from 0 to 65535");
  }
  const unsigned long port = std::stoul(std::string(text));
  if (port > 65535) throw AddressError("'" + std::string(whole) + "': the port must be a number from 0 to 65535");
  return uint16_t(port);
}

std::string parse_host(std::string_view text, std::string_view whole) {
  if (text == "localhost") return default_listen_host;
  in_addr address{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) {
    throw AddressError("'" + std::string(whole) + "': the host must be a dotted IPv4 address or localhost");
  }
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
