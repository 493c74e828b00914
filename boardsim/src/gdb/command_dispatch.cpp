// The remote protocol's commands as calls of the debug target.
#include "gdb/command_dispatch.hpp"

#include <algorithm>
#include <cstdio>

#include "gdb/crc32.hpp"
#include "gdb/hex.hpp"
#include "gdb/monitor_commands.hpp"
#include "gdb/target_description.hpp"

namespace boardsim::gdb {

namespace {
// gdb only tells errors apart from success; the numbers say which check failed when reading a
// log. E01 is a packet the target cannot take as it stands: malformed, or a memory write the
// target refuses (to the flash or a peripheral block, which on the board would be command
// cycles), the code the README names for that refusal.
constexpr const char* error_malformed = "E01";
constexpr const char* error_refused = "E02";
constexpr const char* error_write_refused = "E01";
constexpr const char* error_unmapped = "E03";
constexpr const char* error_too_long = "E04";
constexpr const char* error_checksum = "E05";
constexpr const char* ok = "OK";
constexpr size_t registers_in_g = core_register_count + 1;
constexpr size_t crc_chunk = 4096;

Response reply(std::string payload) {
  Response response;
  response.packets.push_back(std::move(payload));
  return response;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "REGNUM" where gdb's numbering has a register of the core.
bool is_core_register(unsigned regnum) { return regnum < core_register_count || regnum == register_cpsr; }

uint32_t register_value(const Registers& registers, unsigned regnum) {
  return regnum == register_cpsr ? registers.cpsr : registers.r[regnum];
}

std::string hex32(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}
}  // namespace

int stop_signal(const Stop& stop) {
  constexpr int sigint = 2, sigill = 4, sigtrap = 5, sigsegv = 11;
  switch (stop.reason) {
    case StopReason::interrupted:
      return sigint;
    case StopReason::fault:
      return stop.fault == FaultCause::instruction ? sigill : sigsegv;
    case StopReason::breakpoint:
    case StopReason::watchpoint:
    case StopReason::step:
    case StopReason::program_done:
      break;
  }
  return sigtrap;
}

std::string stop_reply(const Stop& stop) {
  char signal[4];
  std::snprintf(signal, sizeof signal, "%02x", unsigned(stop_signal(stop)) & 0xff);
  std::string text = std::string("T") + signal;
  switch (stop.reason) {
    case StopReason::breakpoint:
      text += "swbreak:;";
      break;
    case StopReason::watchpoint: {
      const char* kind = stop.watch_kind == WatchKind::write  ? "watch"
                         : stop.watch_kind == WatchKind::read ? "rwatch"
                                                              : "awatch";
      text += std::string(kind) + ":" + hex32(stop.address) + ";";
      break;
    }
    case StopReason::step:
    case StopReason::interrupted:
    case StopReason::program_done:
    case StopReason::fault:
      break;
  }
  return text;
}

Response CommandDispatcher::oversized() { return reply(error_too_long); }
Response CommandDispatcher::bad_checksum() { return reply(error_checksum); }

void CommandDispatcher::add_console(Response& response, std::string_view text) const {
  const size_t chunk = (max_payload_ - 1) / 2;
  for (size_t at = 0; at < text.size(); at += chunk) {
    response.packets.push_back("O" + encode_hex_text(text.substr(at, chunk)));
  }
}

Response CommandDispatcher::resume(ResumeMode mode, std::optional<uint32_t> pc, const InterruptPoll& interrupted) {
  if (pc && !target_.write_register(register_pc, *pc)) return reply(error_refused);
  const Stop stop = target_.resume(mode, interrupted);
  Response response;
  add_console(response, stop.message);
  last_stop_ = stop_reply(stop);
  response.packets.push_back(last_stop_);
  return response;
}

Response CommandDispatcher::read_memory(std::string_view args) {
  auto range = parse_address_length(args);
  if (!range) return reply(error_malformed);
  const size_t length = std::min<size_t>(range->length, max_payload_ / 2);
  const auto bytes = target_.read_memory(range->address, length);
  if (bytes.empty() && length > 0) return reply(error_unmapped);
  return reply(encode_hex_bytes(bytes.data(), bytes.size()));
}

// M and X differ only in how they carry the bytes: hex pairs, or binary with '}' escapes.
Response CommandDispatcher::write_memory(std::string_view args, ByteDecoder decode) {
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) return reply(error_malformed);
  auto range = parse_address_length(args.substr(0, colon));
  auto bytes = decode(args.substr(colon + 1));
  if (!range || !bytes || bytes->size() != range->length) return reply(error_malformed);
  // gdb's probe "X addr,0:" asks only whether X is understood.
  if (bytes->empty()) return reply(ok);
  return reply(target_.write_memory(range->address, bytes->data(), bytes->size()) ? ok : error_write_refused);
}

// All or nothing: the CPSR goes last, so that r13 and r14 land in the bank of the mode they were
// read in, and a refused CPSR puts back the registers written before it.
Response CommandDispatcher::write_registers(std::string_view hex) {
  if (hex.size() != registers_in_g * 8) return reply(error_malformed);
  std::array<uint32_t, registers_in_g> values{};
  for (size_t i = 0; i < registers_in_g; ++i) {
    auto value = decode_le32(hex.substr(i * 8, 8));
    if (!value) return reply(error_malformed);
    values[i] = *value;
  }
  const Registers before = target_.read_registers();
  for (unsigned i = 0; i < registers_in_g; ++i) {
    const unsigned regnum = i < core_register_count ? i : register_cpsr;
    if (target_.write_register(regnum, values[i])) continue;
    for (unsigned r = 0; r < i && r < core_register_count; ++r) target_.write_register(r, before.r[r]);
    return reply(error_refused);
  }
  return reply(ok);
}

Response CommandDispatcher::read_register(std::string_view args) {
  auto regnum = parse_hex_u32(args);
  if (!regnum || !is_core_register(*regnum)) return reply(error_malformed);
  return reply(encode_le32(register_value(target_.read_registers(), *regnum)));
}

Response CommandDispatcher::write_register(std::string_view args) {
  const auto equals = args.find('=');
  if (equals == std::string_view::npos) return reply(error_malformed);
  auto regnum = parse_hex_u32(args.substr(0, equals));
  auto value = decode_le32(args.substr(equals + 1));
  if (!regnum || !value || !is_core_register(*regnum)) return reply(error_malformed);
  return reply(target_.write_register(*regnum, *value) ? ok : error_refused);
}

// Z/z TYPE,ADDR,KIND: software (0) and hardware (1) breakpoints are both held by the target;
// 2, 3 and 4 watch writes, reads and both, KIND being the length.
Response CommandDispatcher::breakpoint(std::string_view packet) {
  const bool insert = packet[0] == 'Z';
  if (packet.size() < 3 || packet[2] != ',') return reply(error_malformed);
  auto range = parse_address_length(packet.substr(3));
  if (!range) return reply(error_malformed);
  bool done = false;
  switch (packet[1]) {
    case '0':
    case '1': {
      const BreakpointKind kind = packet[1] == '0' ? BreakpointKind::software : BreakpointKind::hardware;
      done = insert ? target_.add_breakpoint(range->address, kind) : target_.remove_breakpoint(range->address, kind);
      break;
    }
    case '2':
    case '3':
    case '4': {
      const WatchKind kind = packet[1] == '2'   ? WatchKind::write
                             : packet[1] == '3' ? WatchKind::read
                                                : WatchKind::access;
      if (range->length == 0) return reply(error_malformed);
      done = insert ? target_.add_watchpoint(range->address, range->length, kind)
                    : target_.remove_watchpoint(range->address, range->length, kind);
      break;
    }
    default:
      return reply("");
  }
  return reply(done ? ok : error_refused);
}

// vCont;ACTION[:THREAD][;ACTION...]: one thread, so the first action is the one that applies.
// C and S are offered because gdb uses vCont only with them, and run as c and s: the board
// has no signals to deliver.
Response CommandDispatcher::vcont(std::string_view actions, const InterruptPoll& interrupted) {
  if (actions == "?") return reply("vCont;c;C;s;S");
  if (actions.size() < 2 || actions[0] != ';') return reply(error_malformed);
  switch (actions[1]) {
    case 'c':
    case 'C':
      return resume(ResumeMode::go, std::nullopt, interrupted);
    case 's':
    case 'S':
      return resume(ResumeMode::step, std::nullopt, interrupted);
    default:
      return reply(error_malformed);
  }
}

Response CommandDispatcher::crc(std::string_view args) {
  auto range = parse_address_length(args);
  if (!range) return reply(error_malformed);
  uint32_t crc = crc32_start;
  uint64_t address = range->address;
  for (uint64_t left = range->length; left > 0;) {
    const size_t length = size_t(std::min<uint64_t>(left, crc_chunk));
    if (address + length > uint64_t(UINT32_MAX) + 1) return reply(error_unmapped);
    const auto bytes = target_.read_memory(uint32_t(address), length);
    if (bytes.size() != length) return reply(error_unmapped);
    crc = crc32_update(crc, bytes.data(), bytes.size());
    address += length;
    left -= length;
  }
  return reply("C" + hex32(crc));
}

Response CommandDispatcher::monitor(std::string_view hex) {
  auto bytes = decode_hex_bytes(hex);
  if (!bytes) return reply(error_malformed);
  const MonitorResult result = run_monitor_command(target_, std::string(bytes->begin(), bytes->end()));
  if (result.reset) last_stop_ = "S05";
  Response response;
  add_console(response, result.console);
  response.packets.push_back(result.ok ? ok : error_refused);
  response.end = result.end;
  response.run_on = result.run;
  return response;
}

void CommandDispatcher::run_on(const InterruptPoll& until_input) {
  last_stop_ = stop_reply(target_.resume(ResumeMode::go, until_input));
}

Response CommandDispatcher::query(std::string_view packet) {
  if (starts_with(packet, "qSupported")) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx", max_payload_);
    return reply(std::string("PacketSize=") + size + ";qXfer:features:read+;QStartNoAckMode+;swbreak+");
  }
  if (starts_with(packet, "qXfer:features:read:")) {
    auto chunk = read_features(packet.substr(std::string_view("qXfer:features:read:").size()), max_payload_ / 2);
    return reply(chunk ? *chunk : error_malformed);
  }
  if (starts_with(packet, "qCRC:")) return crc(packet.substr(5));
  if (starts_with(packet, "qRcmd,")) return monitor(packet.substr(6));
  // The board is there before the debugger comes and after it goes: gdb detaches at quit and at
  // the end of a batch instead of killing it, as it does with OpenOCD.
  if (starts_with(packet, "qAttached")) return reply("1");
  return reply("");
}

Response CommandDispatcher::handle(std::string_view packet, const InterruptPoll& interrupted) {
  if (packet.empty()) return reply("");
  const std::string_view args = packet.substr(1);
  switch (packet[0]) {
    case '?':
      return reply(last_stop_);
    case 'g': {
      const Registers registers = target_.read_registers();
      std::string hex;
      for (uint32_t value : registers.r) hex += encode_le32(value);
      return reply(hex + encode_le32(registers.cpsr));
    }
    case 'G':
      return write_registers(args);
    case 'p':
      return read_register(args);
    case 'P':
      return write_register(args);
    case 'm':
      return read_memory(args);
    case 'M':
      return write_memory(args, decode_hex_bytes);
    case 'X':
      return write_memory(args, unescape_binary);
    case 'c':
    case 's': {
      std::optional<uint32_t> pc;
      if (!args.empty()) {
        pc = parse_hex_u32(args);
        if (!pc) return reply(error_malformed);
      }
      return resume(packet[0] == 's' ? ResumeMode::step : ResumeMode::go, pc, interrupted);
    }
    case 'Z':
    case 'z':
      return breakpoint(packet);
    case 'D': {
      Response response = reply(ok);
      response.end = SessionEnd::detach;
      return response;
    }
    case 'k': {
      Response response;  // k has no reply
      // Under extended-remote gdb kills before it runs the program anew (vRun): the session goes on.
      if (!extended_) response.end = SessionEnd::kill;
      return response;
    }
    case '!':
      extended_ = true;
      return reply(ok);
    case 'q':
      return query(packet);
    case 'Q':
      if (packet == "QStartNoAckMode") {
        Response response = reply(ok);
        response.start_no_ack = true;
        return response;
      }
      return reply("");
    case 'v':
      if (starts_with(packet, "vCont")) return vcont(packet.substr(5), interrupted);
      // gdb's run: a reset that halts at the reset vector, as monitor reset halt does. The board
      // has one program, whatever file and arguments gdb names.
      if (starts_with(packet, "vRun;") && extended_) {
        target_.reset_halt();
        last_stop_ = "S05";
        return reply(last_stop_);
      }
      // vKill too gets the empty reply, which makes gdb fall back to k: the session goes on until
      // that comes, for gdb aborts if the connection closes first.
      return reply("");
    default:
      return reply("");
  }
}

}  // namespace boardsim::gdb
