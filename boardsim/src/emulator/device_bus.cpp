// Device regions are Unicorn MMIO regions, so every access reaches a model with its width; the
// RAM is plain memory and costs nothing per access. Unicorn cannot fetch instructions from an
// MMIO region, so while the core runs code from the flash the flash is plain memory holding what
// the array reads, with hooks that take each data access to the chip.
#include "emulator/device_bus.hpp"

#include <algorithm>
#include <cstring>

#include "support/text_format.hpp"

namespace boardsim {

DeviceBus::DeviceBus(uc_engine* uc, const BoardMap& map, FlashModel& flash, PioModel& pio, EbiModel& ebi, Clock& clock,
                     BusListener& listener, std::function<bool(uint32_t)> is_program_code, bool clock_runs)
    : uc_(uc),
      map_(map),
      flash_(flash),
      pio_(pio),
      ebi_(ebi),
      clock_(clock),
      bus_(timing::bus_timing(map)),
      listener_(listener),
      is_program_code_(std::move(is_program_code)),
      clock_runs_(clock_runs),
      ram_(map.ram().size),
      ram_mapped_at_(map.ram().base),
      sites_([uc](uint32_t pc, uint32_t& word) { return uc_mem_read(uc, pc, &word, sizeof word) == UC_ERR_OK; }) {
  contexts_.reserve(map.regions().size());
  for (const Region& region : map.regions()) {
    switch (region.kind) {
      case Region::Kind::ram:
        check_unicorn(uc_mem_map_ptr(uc, region.base, region.size, UC_PROT_ALL, ram_.data()),
                      "mapping the on-chip RAM");
        break;
      case Region::Kind::flash:
        map_flash();
        break;
      case Region::Kind::pio:
        check_unicorn(uc_mmio_map(uc, region.base, region.size, pio_read, this, pio_write, this), "mapping the PIO");
        break;
      case Region::Kind::ebi:
        check_unicorn(uc_mmio_map(uc, region.base, region.size, ebi_read, this, ebi_write, this), "mapping the EBI");
        break;
      case Region::Kind::peripheral:
        contexts_.push_back({this, region});
        check_unicorn(
            uc_mmio_map(uc, region.base, region.size, block_read, &contexts_.back(), block_write, &contexts_.back()),
            "mapping a peripheral block");
        break;
    }
  }
}

void DeviceBus::map_flash() {
  flash_mapped_at_ = map_.flash_at();
  if (!flash_mapped_at_) return;
  flash_mapped_bytes_ = map_.flash().size;
  flash_offset_ = map_.flash().device_offset;
  uint32_t base = *flash_mapped_at_, size = flash_mapped_bytes_;
  if (!fetchable_) {
    check_unicorn(uc_mmio_map(uc_, base, size, flash_read, this, flash_write, this), "mapping the flash");
    return;
  }
  array_ = flash_.dump();
  dirty_words_.clear();
  rewrite_array_ = false;
  check_unicorn(uc_mem_map_ptr(uc_, base, size, UC_PROT_ALL, array_.data() + flash_offset_),
                "mapping the flash for fetches");
  check_unicorn(uc_hook_add(uc_, &array_hooks_[0], UC_HOOK_MEM_READ, reinterpret_cast<void*>(array_read), this, base,
                            uint64_t{base} + size - 1),
                "hooking the flash's reads");
  check_unicorn(uc_hook_add(uc_, &array_hooks_[1], UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(array_write), this, base,
                            uint64_t{base} + size - 1),
                "hooking the flash's writes");
}

void DeviceBus::unmap_flash() {
  if (!flash_mapped_at_) return;
  forget_code(*flash_mapped_at_, flash_mapped_bytes_);
  check_unicorn(uc_mem_unmap(uc_, *flash_mapped_at_, flash_mapped_bytes_), "unmapping the flash");
  for (uc_hook& hook : array_hooks_)
    if (hook) uc_hook_del(uc_, hook), hook = 0;
  flash_mapped_at_.reset();
}

// A cell the chip now reads otherwise (a word programmed, a sector erased) takes the code
// translated from it away with it, and so does a word put back after a fetch saw the chip's other
// answer there.
void DeviceBus::refresh_array() {
  if (rewrite_array_) {
    std::vector<uint8_t> cells = flash_.dump();
    auto first = std::mismatch(cells.begin(), cells.end(), array_.begin()).first;
    if (first != cells.end()) {
      auto last = std::mismatch(cells.rbegin(), cells.rend(), array_.rbegin()).first.base();
      uint32_t from = static_cast<uint32_t>(first - cells.begin()), to = static_cast<uint32_t>(last - cells.begin());
      std::copy(cells.begin(), cells.end(), array_.begin());  // the mapping points at array_'s bytes
      from = std::max(from, flash_offset_), to = std::min(to, flash_offset_ + flash_mapped_bytes_);
      if (flash_mapped_at_ && from < to) forget_code(*flash_mapped_at_ + (from - flash_offset_), to - from);
    }
  } else {
    for (uint32_t word : dirty_words_) {
      uint16_t value = flash_.array_word(word);
      array_[2 * word] = static_cast<uint8_t>(value);
      array_[2 * word + 1] = static_cast<uint8_t>(value >> 8);
      if (flash_mapped_at_ && word * 2 >= flash_offset_ && word * 2 - flash_offset_ < flash_mapped_bytes_)
        forget_code(*flash_mapped_at_ + (word * 2 - flash_offset_), 2);
    }
  }
  dirty_words_.clear();
  rewrite_array_ = false;
}

uint32_t DeviceBus::fetch_read(uint32_t address, BoardTime now) {
  if (!flash_mapped_at_) return 0;
  uint32_t offset = address - *flash_mapped_at_ + flash_offset_;
  return uint32_t{flash_.read(offset, now)} | uint32_t{flash_.read(offset + 2, now)} << 16;
}

bool DeviceBus::fetch_differs(uint32_t address, uint32_t word) const {
  if (!flash_mapped_at_) return false;
  uint32_t offset = address - *flash_mapped_at_ + flash_offset_, mapped = 0;
  if (offset + 4 > array_.size()) return false;
  std::memcpy(&mapped, array_.data() + offset, 4);
  return mapped != word;
}

void DeviceBus::place_fetch(uint32_t address, uint32_t word) {
  if (!flash_mapped_at_) return;
  uint32_t offset = address - *flash_mapped_at_ + flash_offset_;
  if (offset + 4 > array_.size()) return;
  std::memcpy(array_.data() + offset, &word, 4);
  dirty_words_.push_back(offset / 2);
  dirty_words_.push_back(offset / 2 + 1);
  forget_code(address, 4);
}

void DeviceBus::set_flash_fetchable(bool on) {
  if (on == fetchable_) return;
  if (!on && array_stale()) refresh_array();
  unmap_flash();
  fetchable_ = on;
  map_flash();
}

// Unicorn finds a translation by the RAM block it was made from, and works out that block from the
// range's first address alone: a range is one region's, taken while that region is still mapped.
void DeviceBus::forget_code(uint32_t address, uint32_t length) {
  if (length) uc_ctl_remove_cache(uc_, address, uint64_t{address} + length);
  sites_.forget();
}

// The flash's size is the board's in every map, so unmapping it at its old base is exact. Both
// leave their old places before either takes its new one: the RAM moves to where the flash was.
// The code translated from a memory goes as it leaves: a block of the new map is translated afresh
// from what is there.
void DeviceBus::follow_map() {
  const Region& ram = map_.ram();
  bool ram_moves = ram.base != ram_mapped_at_;
  bool flash_moves =
      map_.flash_at() != flash_mapped_at_ || (flash_mapped_at_ && map_.flash().size != flash_mapped_bytes_);
  if (flash_moves) unmap_flash();
  if (ram_moves) forget_code(ram_mapped_at_, ram.size);
  if (ram_moves) check_unicorn(uc_mem_unmap(uc_, ram_mapped_at_, ram.size), "unmapping the on-chip RAM");
  if (ram_moves) {
    check_unicorn(uc_mem_map_ptr(uc_, ram.base, ram.size, UC_PROT_ALL, ram_.data()), "mapping the on-chip RAM");
    ram_mapped_at_ = ram.base;
  }
  if (flash_moves) map_flash();
  bus_ = timing::bus_timing(map_);
  sites_.forget();
}

BusCycle DeviceBus::cycle(Device device, bool write, uint32_t address, unsigned size, uint64_t value) {
  if (clock_runs_) {
    timing::Region region = device == Device::flash ? timing::Region::flash : timing::Region::peripheral;
    clock_.device_cycles += timing::extra_clocks_beyond_ram(bus_, region, size);
  }
  const Clock::AccessPoint at = clock_.access_point();
  BusCycle c;
  c.cycles = at.cycles;
  c.time = at.time;
  c.pc = at.pc;
  c.write = write;
  c.address = address;
  c.size = size;
  c.value = static_cast<uint32_t>(value);
  c.device = device;
  return c;
}

arm::DataAccess DeviceBus::program_access(uint32_t address, unsigned size) const {
  arm::DataAccess part{address, size};
  if (!clock_runs_ || !clock_.access_in_block()) return part;
  uint32_t pc = clock_.pc();
  if (!keep_sites_) sites_.forget();
  const AccessSites::Site* site = sites_.at(pc);
  if (!site) return part;
  uint32_t cpsr = 0;
  if (site->takes_carry) uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr);
  auto reg = [&](unsigned r) {
    uint32_t value = 0;
    uc_reg_read(uc_, r <= 12 ? UC_ARM_REG_R0 + static_cast<int>(r) : r == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR, &value);
    return value;
  };
  std::optional<arm::DataAccess> access = arm::data_access(site->instruction, pc, reg, cpsr >> 29 & 1);
  // The part must lie in the access, or in the aligned words the core may read it through.
  if (!access) return part;
  uint64_t from = access->address & ~3u, to = (uint64_t{access->address} + access->size + 3) & ~uint64_t{3};
  return address >= from && address + uint64_t{size} <= to ? *access : part;
}

// The program (the flasher) reads the flash in 16-bit accesses at even addresses; other code (a boot
// image's) may read any width, which the EBI makes in as many 16-bit transfers as it needs.
std::optional<std::string> DeviceBus::read_problem(uint32_t address, unsigned size) const {
  if (!by_program()) return std::nullopt;
  return flash_access_problem(address, size);
}

uint32_t DeviceBus::chip_read(uint32_t offset, unsigned size, BoardTime now) {
  if (size == 2 && offset % 2 == 0) return flash_.read(offset, now);
  uint32_t first = offset / 2, last = (offset + size - 1) / 2;
  uint64_t words = 0;
  for (uint32_t word = first; word <= last; ++word)
    words |= uint64_t{flash_.read(2 * word, now)} << (16 * (word - first));
  uint64_t mask = size >= 4 ? 0xFFFFFFFFu : (uint64_t{1} << (8 * size)) - 1;
  return static_cast<uint32_t>((words >> (8 * (offset % 2))) & mask);
}

// A part that is the whole access at an even address is a good flash cycle; anything else, a
// part of a wider or unaligned access among them, is not.
std::optional<std::string> DeviceBus::flash_access_problem(uint32_t address, unsigned size) const {
  arm::DataAccess access = program_access(address, size);
  if (access.size == 2 && access.address % 2 == 0 && access.address == address && size == 2) return std::nullopt;
  if (access.size == 2 && access.address % 2)
    return format("2-byte access at odd address 0x%08x: the flash takes 16-bit accesses at even addresses",
                  access.address);
  return FlashModel::access_problem(access.address, access.size);
}

// The model sees offsets from the flash's base; the bus cycle carries the address on the bus.
uint64_t DeviceBus::flash_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
  map.listener_.read_made();
  uint32_t base = map.flash_mapped_at_.value_or(0), address = base + static_cast<uint32_t>(offset);
  offset += map.flash_offset_;
  if (auto problem = map.read_problem(address, size)) {
    map.listener_.bus_cycle(map.cycle(Device::flash, false, address, size, 0));
    map.listener_.problem(Problem::Cause::forbidden_access, *problem);
    return 0;
  }
  BusCycle c = map.cycle(Device::flash, false, address, size, 0);
  c.value = map.chip_read(static_cast<uint32_t>(offset), size, {c.time, c.cycles});
  map.listener_.bus_cycle(c);
  return c.value;
}

void DeviceBus::flash_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
  uint32_t base = map.flash_mapped_at_.value_or(0), address = base + static_cast<uint32_t>(offset);
  offset += map.flash_offset_;
  BusCycle c = map.cycle(Device::flash, true, address, size, value);
  map.listener_.bus_cycle(c);
  if (auto problem = map.flash_access_problem(address, size)) {
    map.listener_.problem(Problem::Cause::forbidden_access, *problem);
    return;
  }
  map.flash_.write(static_cast<uint32_t>(offset), static_cast<uint16_t>(value), {c.time, c.cycles});
}

// A data read from the flash while code runs from it: the EBI takes any width on the 16-bit bus, in as many
// 16-bit transfers as it needs, and the chip answers each as its state has it. An answer other
// than the array's goes into the mapped bytes, for the core to read, until the refresh.
void DeviceBus::array_read(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
  map.listener_.read_made();
  if (!map.flash_mapped_at_) return;
  uint32_t offset = static_cast<uint32_t>(address) - *map.flash_mapped_at_ + map.flash_offset_;
  if (map.rewrite_array_) map.refresh_array();  // the cells a write left in the mapped bytes
  if (auto problem = map.read_problem(static_cast<uint32_t>(address), static_cast<unsigned>(size))) {
    map.listener_.bus_cycle(map.cycle(Device::flash, false, static_cast<uint32_t>(address), size, 0));
    map.listener_.problem(Problem::Cause::forbidden_access, *problem);
    return;
  }
  BusCycle c = map.cycle(Device::flash, false, static_cast<uint32_t>(address), static_cast<unsigned>(size), 0);
  uint32_t first = offset / 2, last = (offset + static_cast<uint32_t>(size) - 1) / 2;
  for (uint32_t word = first; word <= last && 2 * word + 1 < map.array_.size(); ++word) {
    uint16_t value = map.flash_.read(2 * word, {c.time, c.cycles});
    uint16_t mapped = static_cast<uint16_t>(map.array_[2 * word] | map.array_[2 * word + 1] << 8);
    if (value != mapped) {
      map.array_[2 * word] = static_cast<uint8_t>(value);
      map.array_[2 * word + 1] = static_cast<uint8_t>(value >> 8);
      map.dirty_words_.push_back(word);
    }
  }
  if (offset + static_cast<uint32_t>(size) <= map.array_.size())
    std::memcpy(&c.value, map.array_.data() + offset, std::min<size_t>(static_cast<size_t>(size), sizeof c.value));
  map.listener_.bus_cycle(c);
}

// A write to the flash while code runs from it reaches the chip's command decoder; what the core then
// stores in the mapped bytes is taken back at the refresh.
void DeviceBus::array_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
  if (!map.flash_mapped_at_) return;
  uint32_t offset = static_cast<uint32_t>(address) - *map.flash_mapped_at_ + map.flash_offset_;
  BusCycle c = map.cycle(Device::flash, true, static_cast<uint32_t>(address), static_cast<unsigned>(size),
                         static_cast<uint64_t>(value));
  map.listener_.bus_cycle(c);
  map.rewrite_array_ = true;
  if (auto problem = map.flash_access_problem(static_cast<uint32_t>(address), static_cast<unsigned>(size))) {
    map.listener_.problem(Problem::Cause::forbidden_access, *problem);
    return;
  }
  map.flash_.write(offset, static_cast<uint16_t>(value), {c.time, c.cycles});
  map.listener_.flash_written();
}

// The EBI answers every code but the program's own, for which it is a block like the others: a
// boot image sets the bus up, the flasher must not touch it.
bool DeviceBus::by_program() const { return !clock_runs_ || is_program_code_(clock_.pc()); }

uint64_t DeviceBus::ebi_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
  map.listener_.read_made();
  uint32_t at = static_cast<uint32_t>(offset);
  if (map.by_program()) {
    map.touched_block(*map.map_.region_at(ebi_base), false, at, size, 0);
    return 0;
  }
  EbiModel::Read read = map.ebi_.read(at, size);
  map.listener_.bus_cycle(map.cycle(Device::ebi, false, ebi_base + at, size, read.value));
  if (read.problem) map.listener_.problem(Problem::Cause::forbidden_access, *read.problem);
  return read.value;
}

void DeviceBus::ebi_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
  uint32_t at = static_cast<uint32_t>(offset);
  if (map.by_program()) {
    map.touched_block(*map.map_.region_at(ebi_base), true, at, size, value);
    return;
  }
  uint64_t changes = map.ebi_.map_changes();
  map.listener_.bus_cycle(map.cycle(Device::ebi, true, ebi_base + at, size, value));
  if (auto problem = map.ebi_.write(at, size, static_cast<uint32_t>(value))) {
    map.listener_.problem(Problem::Cause::forbidden_access, *problem);
    return;
  }
  if (map.ebi_.map_changes() != changes) map.listener_.map_changed();
}

uint64_t DeviceBus::pio_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
  map.listener_.read_made();
  uint32_t address = map.map_.pio().base + static_cast<uint32_t>(offset);
  map.listener_.bus_cycle(map.cycle(Device::pio, false, address, size, 0));
  arm::DataAccess access = map.program_access(address, size);
  map.listener_.problem(Problem::Cause::forbidden_access,
                        PioModel::read_problem(access.address - map.map_.pio().base, access.size));
  return 0;
}

void DeviceBus::pio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
  // The model takes the write first, so the listener sees it already recorded.
  BusCycle c = map.cycle(Device::pio, true, map.map_.pio().base + static_cast<uint32_t>(offset), size, value);
  arm::DataAccess access = map.program_access(c.address, size);
  // A part of a wider or unaligned write is no register write, whatever the part.
  std::optional<std::string> problem;
  if (access.address != c.address || access.size != size)
    problem = PioModel::width_problem(access.address - map.map_.pio().base, access.size);
  if (!problem) problem = map.pio_.write(static_cast<uint32_t>(offset), size, c.value);
  map.listener_.bus_cycle(c);
  if (problem)
    map.listener_.problem(Problem::Cause::forbidden_access, *problem);
  else
    map.listener_.pio_write({c.time, static_cast<uint32_t>(offset), c.value, c.cycles});
}

void DeviceBus::touched_block(const Region& block, bool write, uint32_t offset, unsigned size, uint64_t value) {
  listener_.bus_cycle(cycle(Device::other_peripheral, write, block.base + offset, size, value));
  arm::DataAccess access = program_access(block.base + offset, size);
  listener_.problem(Problem::Cause::forbidden_access,
                    format("%u-byte %s at 0x%08x in the %s block, which the flasher must not touch", access.size,
                           write ? "write" : "read", access.address, block.name));
}

uint64_t DeviceBus::block_read(uc_engine*, uint64_t offset, unsigned size, void* context) {
  auto& c = *static_cast<BlockContext*>(context);
  c.map->listener_.read_made();
  c.map->touched_block(c.block, false, static_cast<uint32_t>(offset), size, 0);
  return 0;
}

void DeviceBus::block_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* context) {
  auto& c = *static_cast<BlockContext*>(context);
  c.map->touched_block(c.block, true, static_cast<uint32_t>(offset), size, value);
}

}  // namespace boardsim
