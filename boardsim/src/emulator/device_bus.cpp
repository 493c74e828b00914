// Device regions are Unicorn MMIO regions, so every access reaches a model with its width; the
// RAM is plain memory and costs nothing per access.
#include "emulator/device_bus.hpp"

#include "support/text_format.hpp"

namespace boardsim {

DeviceBus::DeviceBus(uc_engine* uc, const BoardMap& map, FlashModel& flash, PioModel& pio, Clock& clock,
                     BusListener& listener, bool clock_runs)
    : uc_(uc),
      map_(map),
      flash_(flash),
      pio_(pio),
      clock_(clock),
      bus_(timing::bus_timing(map)),
      listener_(listener),
      clock_runs_(clock_runs) {
  contexts_.reserve(map.regions().size());
  for (const Region& region : map.regions()) {
    switch (region.kind) {
      case Region::Kind::ram:
        check_unicorn(uc_mem_map(uc, region.base, region.size, UC_PROT_ALL), "mapping the on-chip RAM");
        break;
      case Region::Kind::flash:
        check_unicorn(uc_mmio_map(uc, region.base, region.size, flash_read, this, flash_write, this),
                      "mapping the flash");
        break;
      case Region::Kind::pio:
        check_unicorn(uc_mmio_map(uc, region.base, region.size, pio_read, this, pio_write, this), "mapping the PIO");
        break;
      case Region::Kind::peripheral:
        contexts_.push_back({this, &region});
        check_unicorn(
            uc_mmio_map(uc, region.base, region.size, block_read, &contexts_.back(), block_write, &contexts_.back()),
            "mapping a peripheral block");
        break;
    }
  }
}

BusCycle DeviceBus::cycle(Device device, bool write, uint32_t address, unsigned size, uint64_t value) {
  if (clock_runs_) {
    timing::Region region = device == Device::flash ? timing::Region::flash : timing::Region::peripheral;
    clock_.device_cycles += timing::extra_clocks_beyond_ram(bus_, region, size);
  }
  BusCycle c;
  c.cycles = clock_.access_cycles();
  c.time = clock_.access_time();
  c.pc = clock_.pc();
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
  uint32_t pc = clock_.pc(), word = 0;
  if (uc_mem_read(uc_, pc, &word, sizeof word) != UC_ERR_OK) return part;
  uint32_t cpsr = 0;
  uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr);
  auto reg = [&](unsigned r) {
    uint32_t value = 0;
    uc_reg_read(uc_, r <= 12 ? UC_ARM_REG_R0 + static_cast<int>(r) : r == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR, &value);
    return value;
  };
  std::optional<arm::DataAccess> access = arm::data_access(arm::decode(word), pc, reg, cpsr >> 29 & 1);
  // The part must lie in the access, or in the aligned words the core may read it through.
  if (!access) return part;
  uint64_t from = access->address & ~3u, to = (uint64_t{access->address} + access->size + 3) & ~uint64_t{3};
  return address >= from && address + uint64_t{size} <= to ? *access : part;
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

uint64_t DeviceBus::flash_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
  uint32_t address = static_cast<uint32_t>(offset);
  if (auto problem = map.flash_access_problem(address, size)) {
    map.listener_.bus_cycle(map.cycle(Device::flash, false, address, size, 0));
    map.listener_.problem(Problem::Cause::forbidden_access, *problem);
    return 0;
  }
  BusCycle c = map.cycle(Device::flash, false, address, size, 0);
  c.value = map.flash_.read(address, {c.time, c.cycles});
  map.listener_.bus_cycle(c);
  return c.value;
}

void DeviceBus::flash_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
  uint32_t address = static_cast<uint32_t>(offset);
  BusCycle c = map.cycle(Device::flash, true, address, size, value);
  map.listener_.bus_cycle(c);
  if (auto problem = map.flash_access_problem(address, size)) {
    map.listener_.problem(Problem::Cause::forbidden_access, *problem);
    return;
  }
  map.flash_.write(address, static_cast<uint16_t>(value), {c.time, c.cycles});
}

uint64_t DeviceBus::pio_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  auto& map = *static_cast<DeviceBus*>(self);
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
  c.map->touched_block(*c.block, false, static_cast<uint32_t>(offset), size, 0);
  return 0;
}

void DeviceBus::block_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* context) {
  auto& c = *static_cast<BlockContext*>(context);
  c.map->touched_block(*c.block, true, static_cast<uint32_t>(offset), size, value);
}

}  // namespace boardsim
