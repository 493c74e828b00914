// The peripheral blocks are the AT91's, at their base addresses; the flasher uses the PIO alone.
#include "board/board_map.hpp"

#include <algorithm>
#include <stdexcept>

#include "board/pio_registers.hpp"

namespace boardsim {

BoardMap::BoardMap(uint32_t flash_bytes, unsigned flash_wait_states, unsigned peripheral_wait_states)
    : flash_bytes_(flash_bytes) {
  layout_.flash_wait_states = flash_wait_states;
  using Kind = Region::Kind;
  auto block = [&](const char* name, uint32_t base, Kind kind, uint32_t registers) {
    return Region{name, base, peripheral_window, kind, core_bus_bytes, peripheral_wait_states, registers};
  };
  regions_ = {
      {"flash", flash_base, flash_bytes, Kind::flash, flash_bus_bytes, flash_wait_states, 0},
      on_chip_ram,
      block("PIO", pio_base, Kind::pio, pio_block_size),
      block("EBI", ebi_base, Kind::ebi, 40),
      block("AIC", 0xFFFFF000, Kind::peripheral, 308),
      block("USART 0", 0xFFFD0000, Kind::peripheral, 64),
      block("USART 1", 0xFFFCC000, Kind::peripheral, 64),
      block("timer/counter", 0xFFFE0000, Kind::peripheral, 200),
      block("watchdog", 0xFFFF8000, Kind::peripheral, 24),
      block("power saving", 0xFFFF4000, Kind::peripheral, 4),
      block("special function", 0xFFF00000, Kind::peripheral, 12),
  };
  sort();
}

void BoardMap::sort() {
  std::sort(regions_.begin(), regions_.end(), [](const Region& a, const Region& b) { return a.base < b.base; });
}

// A flash that answers nowhere keeps its place in the table with no bytes: nothing contains it.
void BoardMap::set_layout(const Layout& layout) {
  layout_ = layout;
  Region& flash = of_kind(Region::Kind::flash);
  Region& ram = of_kind(Region::Kind::ram);
  ram.base = layout.remapped ? remapped_ram_base : ram_base;
  flash.base = layout.remapped ? layout.flash_base.value_or(0) : flash_base;
  flash.size = layout.remapped && !layout.flash_base ? 0 : flash_bytes_;
  flash.wait_states = layout.flash_wait_states;
  sort();
}

std::optional<uint32_t> BoardMap::flash_at() const {
  const Region& flash = this->flash();
  if (flash.size == 0) return std::nullopt;
  return flash.base;
}

const Region* BoardMap::region_at(uint64_t address) const {
  auto it = std::find_if(regions_.begin(), regions_.end(), [&](const Region& r) { return r.contains(address); });
  return it == regions_.end() ? nullptr : &*it;
}

Region& BoardMap::of_kind(Region::Kind kind) {
  auto it = std::find_if(regions_.begin(), regions_.end(), [&](const Region& r) { return r.kind == kind; });
  if (it == regions_.end()) throw std::logic_error("the board map has no region of a kind it must hold");
  return *it;
}

const Region& BoardMap::of_kind(Region::Kind kind) const {
  auto it = std::find_if(regions_.begin(), regions_.end(), [&](const Region& r) { return r.kind == kind; });
  if (it == regions_.end()) throw std::logic_error("the board map has no region of a kind it must hold");
  return *it;
}

uint64_t BoardMap::mapped_length(uint32_t address, uint64_t length) const {
  uint64_t at = address;
  while (at < uint64_t{address} + length) {
    const Region* region = region_at(at);
    if (!region) break;
    at = uint64_t{region->base} + region->size;
  }
  return std::min<uint64_t>(at - address, length);
}

}  // namespace boardsim
