// Where the GDB server listens: "[HOST:]PORT". Loopback unless another host is named; port 0
// lets the system pick a free one.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace boardsim::gdb {

constexpr const char* default_listen_host = "127.0.0.1";

struct ListenAddress {
  std::string host = default_listen_host;  // a dotted IPv4 address
  uint16_t port = 0;
};

class AddressError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws AddressError saying what is wrong. HOST is a dotted IPv4 address or "localhost";
// no name is looked up.
ListenAddress parse_listen_address(std::string_view text);

}  // namespace boardsim::gdb
