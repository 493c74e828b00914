// The target description of the board's core.
#include "gdb/target_description.hpp"

#include <algorithm>

#include "gdb/hex.hpp"

namespace boardsim::gdb {

namespace {
// Every register has a type: without one gdb shows r0 as a signed number.
std::string build_target_xml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>armv4t</architecture>\n"
      "  <feature name=\"org.gnu.gdb.arm.core\">\n";
  for (int i = 0; i <= 12; ++i) {
    xml += "    <reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" type=\"uint32\" regnum=\"" + std::to_string(i) +
           "\"/>\n";
  }
  xml +=
      "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"13\"/>\n"
      "    <reg name=\"lr\" bitsize=\"32\" type=\"code_ptr\" regnum=\"14\"/>\n"
      "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\" regnum=\"15\"/>\n"
      "    <reg name=\"cpsr\" bitsize=\"32\" type=\"uint32\" regnum=\"25\"/>\n"
      "  </feature>\n"
      "</target>\n";
  return xml;
}
}  // namespace

const std::string& target_xml() {
  static const std::string xml = build_target_xml();
  return xml;
}

std::optional<std::string> read_features(std::string_view request, size_t max_chunk) {
  constexpr std::string_view annex = "target.xml:";
  if (request.substr(0, annex.size()) != annex) return std::nullopt;
  auto range = parse_address_length(request.substr(annex.size()));
  if (!range) return std::nullopt;
  const std::string& xml = target_xml();
  if (range->address > xml.size()) return std::nullopt;
  const size_t length = std::min<size_t>({range->length, max_chunk, xml.size() - range->address});
  const bool last = range->address + length == xml.size();
  return (last ? "l" : "m") + xml.substr(range->address, length);
}

}  // namespace boardsim::gdb
