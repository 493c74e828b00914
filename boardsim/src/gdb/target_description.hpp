// The target description gdb reads with qXfer:features:read:target.xml: an ARMv4T core whose
// registers are r0-r15 and the CPSR as register 25, so that the g packet is 68 bytes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace boardsim::gdb {

const std::string& target_xml();

// The reply to "qXfer:features:read:ANNEX:OFFSET,LENGTH" (the part after "read:"): 'm' and a
// chunk, 'l' and the last chunk; none for a malformed request or an annex other than target.xml.
std::optional<std::string> read_features(std::string_view annex_offset_length, size_t max_chunk);

}  // namespace boardsim::gdb
