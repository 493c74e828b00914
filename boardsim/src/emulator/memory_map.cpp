// Device regions are Unicorn MMIO regions, so every access reaches a model with its width; the
// RAM is plain memory and costs nothing per access.
#include "emulator/memory_map.hpp"

#include "elf/elf_image.hpp"
#include "support/text_format.hpp"

namespace boardsim {

// Lays out the board's address space in Unicorn and turns each device access into a BusCycle for
// the listener. The constructor maps the regions; the static callbacks get their map back from the
// context pointer and call cycle, which charges the shared clock and stamps the access. Accepted
// flash and PIO accesses go on to their models, while touching one of the blocks listed here is
// always a violation. Problems are reported after the bus cycle they belong to.
const std::vector<PeripheralBlock>& untouched_peripherals() {
  static const std::vector<PeripheralBlock> blocks = {{"EBI", 0xFFE00000, 40},
                                                      {"AIC", 0xFFFFF000, 308},
                                                      {"USART 0", 0xFFFD0000, 64},
                                                      {"USART 1", 0xFFFCC000, 64},
                                                      {"timer/counter", 0xFFFE0000, 200},
                                                      {"watchdog", 0xFFFF8000, 24},
                                                      {"power saving", 0xFFFF4000, 4},
                                                      {"special function", 0xFFF00000, 12}};
  return blocks;
}

// Unicorn keeps this as the callbacks' context, so the map must stay at one address as long as uc
// can run.
MemoryMap::MemoryMap(uc_engine* uc, FlashModel& flash, PioModel& pio, Clock& clock, BusListener& listener,
                     bool clock_runs, timing::BusTiming bus)
    : flash_(flash), pio_(pio), clock_(clock), bus_(bus), listener_(listener), clock_runs_(clock_runs) {
  check_unicorn(uc_mem_map(uc, ram_base, ram_size, UC_PROT_ALL), "mapping the on-chip RAM");
  // Mapped at 0, so the offset Unicorn passes to the flash callbacks is already the address; the
  // other devices add their base.
  check_unicorn(uc_mmio_map(uc, 0, flash.bytes(), flash_read, this, flash_write, this), "mapping the flash");
  check_unicorn(uc_mmio_map(uc, pio_base, peripheral_window, pio_read, this, pio_write, this), "mapping the PIO");
  // The callbacks keep pointers to elements of contexts_; without the reserve, a later push_back
  // could move them and leave those pointers dangling.
  contexts_.reserve(untouched_peripherals().size());
  for (const PeripheralBlock& block : untouched_peripherals()) {
    contexts_.push_back({this, &block});
    // Unicorn maps whole pages, so each block gets peripheral_window bytes and not the smaller
    // figure in its table entry.
    check_unicorn(
        uc_mmio_map(uc, block.base, peripheral_window, block_read, &contexts_.back(), block_write, &contexts_.back()),
        "mapping a peripheral block");
  }
}

BusCycle MemoryMap::cycle(Device device, bool write, uint32_t address, unsigned size, uint64_t value) {
  if (clock_runs_) {
    timing::Region region = device == Device::flash ? timing::Region::flash : timing::Region::peripheral;
    // Charged before the stamps below are read. A callback calls cycle once per access, since a
    // second call would charge the clock twice.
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

// A 2-byte read at 0x1001 arrives as 0x1000, then 0x1002. The first passes and is remembered; the
// second has the same PC and time, so 0x1000 + 1 is reported as the odd address. An access refused
// by the model's own check returns early and is not remembered.
std::optional<std::string> MemoryMap::flash_access_problem(uint32_t address, unsigned size) {
  if (auto problem = FlashModel::access_problem(address, size)) return problem;
  // The core splits an access at an odd address into two aligned ones by the same instruction.
  bool same_instruction = last_flash_pc_ == clock_.pc() && last_flash_time_ == clock_.access_time();
  last_flash_pc_ = clock_.pc();
  last_flash_time_ = clock_.access_time();
  uint32_t first_part = last_flash_address_;
  last_flash_address_ = address;
  // Without a running clock, an equal PC and time do not show that two accesses belong to one
  // instruction.
  if (!same_instruction || !clock_runs_) return std::nullopt;
  return format("%u-byte access at odd address 0x%08x: the flash takes 16-bit accesses at even addresses", size,
                first_part + 1);
}

uint64_t MemoryMap::flash_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  auto& map = *static_cast<MemoryMap*>(self);
  uint32_t address = static_cast<uint32_t>(offset);
  if (auto problem = map.flash_access_problem(address, size)) {
    // A refused read still takes its bus cycle, with value 0, and never reaches the flash model.
    map.listener_.bus_cycle(map.cycle(Device::flash, false, address, size, 0));
    map.listener_.problem(Problem::Kind::violation, *problem);
    return 0;
  }
  BusCycle c = map.cycle(Device::flash, false, address, size, 0);
  // The model needs the stamps from cycle, and the listener needs the value read, so the cycle is
  // built first and sent last.
  c.value = map.flash_.read(address, {c.time, c.cycles});
  map.listener_.bus_cycle(c);
  return c.value;
}

void MemoryMap::flash_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto& map = *static_cast<MemoryMap*>(self);
  uint32_t address = static_cast<uint32_t>(offset);
  BusCycle c = map.cycle(Device::flash, true, address, size, value);
  map.listener_.bus_cycle(c);
  // The value is dropped on a violation, after its bus cycle has been charged and sent.
  if (auto problem = map.flash_access_problem(address, size)) {
    map.listener_.problem(Problem::Kind::violation, *problem);
    return;
  }
  map.flash_.write(address, static_cast<uint16_t>(value), {c.time, c.cycles});
}

uint64_t MemoryMap::pio_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  auto& map = *static_cast<MemoryMap*>(self);
  map.listener_.bus_cycle(map.cycle(Device::pio, false, pio_base + static_cast<uint32_t>(offset), size, 0));
  // There is no accepted case: any PIO read is a violation and gives the program 0.
  map.listener_.problem(Problem::Kind::violation, PioModel::read_problem(static_cast<uint32_t>(offset), size));
  return 0;
}

void MemoryMap::pio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto& map = *static_cast<MemoryMap*>(self);
  // The model takes the write first, so the listener sees it already recorded.
  BusCycle c = map.cycle(Device::pio, true, pio_base + static_cast<uint32_t>(offset), size, value);
  auto problem = map.pio_.write(static_cast<uint32_t>(offset), size, c.value);
  map.listener_.bus_cycle(c);
  // A refused write sends no pio_write event. An accepted one sends the offset within the PIO,
  // where the bus cycle carries the full address.
  if (problem)
    map.listener_.problem(Problem::Kind::violation, *problem);
  else
    map.listener_.pio_write({c.time, static_cast<uint32_t>(offset), c.value, c.cycles});
}

void MemoryMap::touched_block(const PeripheralBlock& block, bool write, uint32_t offset, unsigned size,
                              uint64_t value) {
  listener_.bus_cycle(cycle(Device::other_peripheral, write, block.base + offset, size, value));
  listener_.problem(Problem::Kind::violation,
                    format("%u-byte %s at 0x%08x in the %s block, which the flasher must not touch", size,
                           write ? "write" : "read", block.base + offset, block.name));
}

uint64_t MemoryMap::block_read(uc_engine*, uint64_t offset, unsigned size, void* context) {
  // The blocks share these two callbacks and the offset does not tell them apart, so the context
  // names the block as well as the map.
  auto& c = *static_cast<BlockContext*>(context);
  c.map->touched_block(*c.block, false, static_cast<uint32_t>(offset), size, 0);
  return 0;
}

void MemoryMap::block_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* context) {
  auto& c = *static_cast<BlockContext*>(context);
  c.map->touched_block(*c.block, true, static_cast<uint32_t>(offset), size, value);
}

}  // namespace boardsim
