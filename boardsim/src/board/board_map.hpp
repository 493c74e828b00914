// The board's address space in one table: every region's base, size, bus width and wait states,
// as a reset leaves them (the mapping the flasher is started under) or as the external bus
// interface's remap moves them. One BoardMap, owned by the emulator, answers every question of
// where a device sits; the constants below only name the table's defaults and the loader
// contract's RAM.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace boardsim {

constexpr uint32_t flash_base = 0x00000000;  // the flash chip's word 0
constexpr uint32_t ram_base = 0x00300000;    // the on-chip RAM: load address and entry
constexpr uint32_t ram_size = 0x1000;
constexpr uint32_t pio_base = 0xFFFF0000;
constexpr uint32_t ebi_base = 0xFFE00000;          // the external bus interface's registers
constexpr uint32_t remapped_ram_base = 0x00000000;  // the on-chip RAM after the remap
// Where the usual AT91x40 boot image, the sample among them, puts the flash's chip select.
constexpr uint32_t usual_remapped_flash_base = 0x01000000;
constexpr uint32_t peripheral_window = 0x1000;  // each peripheral block's window in the address space

// The flash's wait states as a reset leaves them: the flash answers on chip select 0, whose
// reset value (EBI_CSR0 = 0x0000203D, devices/ebi_model.hpp) has WSE set and NWS = 7, and with
// WSE set the bus inserts NWS + 1 = 8 wait states. A boot image may set others; the sample image
// writes 0x0100203D, which moves the flash's base and keeps the same 8.
constexpr unsigned default_flash_wait_states = 8;
constexpr unsigned flash_bus_bytes = 2;
constexpr unsigned core_bus_bytes = 4;  // the on-chip RAM and the peripheral bus

// The peripherals sit behind the bridge to the peripheral bus, one clock more than the core's
// own bus. No figure of the instruction timings gives it; it is this model's one assumption.
constexpr unsigned peripheral_bus_wait_states = 1;

struct Region {
  // peripheral: a block the flasher must leave alone, there only to report that it was touched.
  // ebi: the external bus interface, which only a boot image may drive.
  enum class Kind { ram, flash, pio, ebi, peripheral };
  const char* name;
  uint32_t base;
  uint32_t size;  // bytes the region answers for
  Kind kind;
  unsigned bus_bytes;    // the width of its data bus
  unsigned wait_states;  // of each transfer on that bus
  uint32_t registers;    // a peripheral block's register bytes from its base; 0 for a memory

  bool contains(uint64_t address, uint64_t length = 1) const {
    return address >= base && length <= size && address - base <= size - length;
  }
};

// The RAM the loader contract names: where the flasher is loaded and started.
inline constexpr Region on_chip_ram{"RAM", ram_base, ram_size, Region::Kind::ram, core_bus_bytes, 0, 0};

// The one owner (the emulator) is the one that may change the map: a bus controller that remaps
// the memories while the board runs changes it there, and every reader sees the change.
class BoardMap {
 public:
  BoardMap(uint32_t flash_bytes, unsigned flash_wait_states = default_flash_wait_states,
           unsigned peripheral_wait_states = peripheral_bus_wait_states);

  // Every region, by address.
  const std::vector<Region>& regions() const { return regions_; }
  // The region that holds address, or nullptr where nothing answers.
  const Region* region_at(uint64_t address) const;
  const Region& ram() const { return of_kind(Region::Kind::ram); }
  const Region& flash() const { return of_kind(Region::Kind::flash); }
  const Region& pio() const { return of_kind(Region::Kind::pio); }
  bool in_ram(uint64_t address, uint64_t length) const { return ram().contains(address, length); }
  // The bytes from address on, at most length, that some region answers for without a gap.
  uint64_t mapped_length(uint32_t address, uint64_t length) const;

  // The map the bus interface sets. Before the remap, the flash on chip select 0 answers at 0 and
  // the RAM at ram_base; after it, the RAM at 0 and the flash at flash_base, its chip select's
  // base, or nowhere when that chip select is off (nullopt); 0x00300000 then answers nothing. The
  // flash's wait states are its chip select's.
  struct Layout {
    bool remapped = false;
    std::optional<uint32_t> flash_base = boardsim::flash_base;  // after the remap
    unsigned flash_wait_states = default_flash_wait_states;
    bool operator==(const Layout& other) const {
      return remapped == other.remapped && flash_base == other.flash_base &&
             flash_wait_states == other.flash_wait_states;
    }
  };
  void set_layout(const Layout& layout);
  const Layout& layout() const { return layout_; }
  bool remapped() const { return layout_.remapped; }
  // The flash's base in the map, nullopt when it answers nowhere.
  std::optional<uint32_t> flash_at() const;

 private:
  const Region& of_kind(Region::Kind kind) const;
  Region& of_kind(Region::Kind kind);
  void sort();

  std::vector<Region> regions_;
  uint32_t flash_bytes_;
  Layout layout_;
};

}  // namespace boardsim
