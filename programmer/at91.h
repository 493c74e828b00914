// Chip-support header of the AT91: basic types, the peripheral register blocks and the
// pointers through which the flasher reaches them. The layout is checked by the compiler.
#pragma once

// Lays C++ structs over the chip's memory-mapped peripherals, so that at91_pio->PIO_SODR = mask
// becomes one 32-bit store at the block's base plus the member's offset. The register structs are
// built from volatile 32-bit words alone, which leaves no padding and keeps the compiler from
// dropping or merging accesses. Static asserts pin sizes and offsets, so a member added or lost
// stops the build instead of shifting the registers after it. The base constants initialise the
// pointers declared at the end.
typedef unsigned int u_int;
typedef unsigned short u_short;
typedef unsigned char u_char;

// The layouts below count 4 bytes per u_int, and the flash bus uses u_short for one 16-bit access,
// so another width would move registers or change the bus cycle.
static_assert(sizeof(u_int) == 4, "u_int must be 32 bits");
static_assert(sizeof(u_short) == 2, "u_short must be 16 bits");
static_assert(sizeof(u_char) == 1, "u_char must be 8 bits");

// Offsets below are the byte offsets of the AT91 register map; holes are members of their own.
#define AT91_CHECK_OFFSET(type, member, offset) \
  static_assert(__builtin_offsetof(type, member) == (offset), #type "::" #member " offset")

// The eight-word array fills 0x00 to 0x1F, which puts EBI_RCR at 8 * 4 = 0x20 and EBI_MCR at 0x24.
struct StructEBI {
  volatile u_int EBI_CSR[8];
  volatile u_int EBI_RCR;
  volatile u_int EBI_MCR;
};
// Ten words of 4 bytes make 40. The size check notices a word appended at the end, which the
// offset checks would miss.
static_assert(sizeof(StructEBI) == 40, "StructEBI size");
AT91_CHECK_OFFSET(StructEBI, EBI_CSR, 0x00);
// The last element at 7 * 4 = 0x1C confirms the 4-byte step; the check of the next register fixes
// the array's length.
AT91_CHECK_OFFSET(StructEBI, EBI_CSR[7], 0x1C);
AT91_CHECK_OFFSET(StructEBI, EBI_RCR, 0x20);
AT91_CHECK_OFFSET(StructEBI, EBI_MCR, 0x24);

// Entry n of AIC_SMR lies at 4 * n and entry n of AIC_SVR at 0x80 + 4 * n, so the entries 31 are
// at 0x7C and 0xFC.
struct StructAIC {
  volatile u_int AIC_SMR[32];
  volatile u_int AIC_SVR[32];
  volatile u_int AIC_IVR;
  volatile u_int AIC_FVR;
  volatile u_int AIC_ISR;
  volatile u_int AIC_IPR;
  volatile u_int AIC_IMR;
  volatile u_int AIC_CISR;
  // These two words hold the gap from 0x118 to 0x11F. Without them AIC_IECR and the registers
  // after it would slide down by 8 bytes.
  volatile u_int reserved0;
  volatile u_int reserved1;
  volatile u_int AIC_IECR;
  volatile u_int AIC_IDCR;
  volatile u_int AIC_ICCR;
  volatile u_int AIC_ISCR;
  volatile u_int AIC_EOICR;
};
static_assert(sizeof(StructAIC) == 308, "StructAIC size");
AT91_CHECK_OFFSET(StructAIC, AIC_SMR, 0x000);
AT91_CHECK_OFFSET(StructAIC, AIC_SMR[31], 0x07C);
AT91_CHECK_OFFSET(StructAIC, AIC_SVR, 0x080);
AT91_CHECK_OFFSET(StructAIC, AIC_SVR[31], 0x0FC);
AT91_CHECK_OFFSET(StructAIC, AIC_IVR, 0x100);
AT91_CHECK_OFFSET(StructAIC, AIC_FVR, 0x104);
AT91_CHECK_OFFSET(StructAIC, AIC_ISR, 0x108);
AT91_CHECK_OFFSET(StructAIC, AIC_IPR, 0x10C);
AT91_CHECK_OFFSET(StructAIC, AIC_IMR, 0x110);
AT91_CHECK_OFFSET(StructAIC, AIC_CISR, 0x114);
AT91_CHECK_OFFSET(StructAIC, reserved0, 0x118);
AT91_CHECK_OFFSET(StructAIC, reserved1, 0x11C);
AT91_CHECK_OFFSET(StructAIC, AIC_IECR, 0x120);
AT91_CHECK_OFFSET(StructAIC, AIC_IDCR, 0x124);
AT91_CHECK_OFFSET(StructAIC, AIC_ICCR, 0x128);
AT91_CHECK_OFFSET(StructAIC, AIC_ISCR, 0x12C);
AT91_CHECK_OFFSET(StructAIC, AIC_EOICR, 0x130);

// One bit per PIO line in each register. Enabling and disabling have separate registers, so a
// write affects just the lines whose bits are 1.
struct StructPIO {
  volatile u_int PIO_PER;
  volatile u_int PIO_PDR;
  volatile u_int PIO_PSR;
  volatile u_int Reserved0;
  volatile u_int PIO_OER;
  volatile u_int PIO_ODR;
  volatile u_int PIO_OSR;
  volatile u_int Reserved1;
  volatile u_int PIO_IFER;
  volatile u_int PIO_IFDR;
  volatile u_int PIO_IFSR;
  volatile u_int Reserved2;
  // A mask written here drives those lines high, and the same mask in PIO_CODR drives them low.
  // Lines with a 0 bit keep their level, so leds_on and leds_off need no read first.
  volatile u_int PIO_SODR;
  volatile u_int PIO_CODR;
  volatile u_int PIO_ODSR;
  volatile u_int PIO_PDSR;
  volatile u_int PIO_IER;
  volatile u_int PIO_IDR;
  volatile u_int PIO_IMR;
  volatile u_int PIO_ISR;
};
static_assert(sizeof(StructPIO) == 80, "StructPIO size");
AT91_CHECK_OFFSET(StructPIO, PIO_PER, 0x00);
AT91_CHECK_OFFSET(StructPIO, PIO_PDR, 0x04);
AT91_CHECK_OFFSET(StructPIO, PIO_PSR, 0x08);
AT91_CHECK_OFFSET(StructPIO, Reserved0, 0x0C);
AT91_CHECK_OFFSET(StructPIO, PIO_OER, 0x10);
AT91_CHECK_OFFSET(StructPIO, PIO_ODR, 0x14);
AT91_CHECK_OFFSET(StructPIO, PIO_OSR, 0x18);
AT91_CHECK_OFFSET(StructPIO, Reserved1, 0x1C);
AT91_CHECK_OFFSET(StructPIO, PIO_IFER, 0x20);
AT91_CHECK_OFFSET(StructPIO, PIO_IFDR, 0x24);
AT91_CHECK_OFFSET(StructPIO, PIO_IFSR, 0x28);
AT91_CHECK_OFFSET(StructPIO, Reserved2, 0x2C);
AT91_CHECK_OFFSET(StructPIO, PIO_SODR, 0x30);
AT91_CHECK_OFFSET(StructPIO, PIO_CODR, 0x34);
AT91_CHECK_OFFSET(StructPIO, PIO_ODSR, 0x38);
AT91_CHECK_OFFSET(StructPIO, PIO_PDSR, 0x3C);
AT91_CHECK_OFFSET(StructPIO, PIO_IER, 0x40);
AT91_CHECK_OFFSET(StructPIO, PIO_IDR, 0x44);
AT91_CHECK_OFFSET(StructPIO, PIO_IMR, 0x48);
AT91_CHECK_OFFSET(StructPIO, PIO_ISR, 0x4C);

// Both USARTs share this layout and differ only in base address. The single hole is at 0x2C.
struct StructUSART {
  volatile u_int US_CR;
  volatile u_int US_MR;
  volatile u_int US_IER;
  volatile u_int US_IDR;
  volatile u_int US_IMR;
  volatile u_int US_CSR;
  volatile u_int US_RHR;
  volatile u_int US_THR;
  volatile u_int US_BRGR;
  volatile u_int US_RTOR;
  volatile u_int US_TTGR;
  volatile u_int Reserved;
  volatile u_int US_RPR;
  volatile u_int US_RCR;
  volatile u_int US_TPR;
  volatile u_int US_TCR;
};
static_assert(sizeof(StructUSART) == 64, "StructUSART size");
AT91_CHECK_OFFSET(StructUSART, US_CR, 0x00);
AT91_CHECK_OFFSET(StructUSART, US_MR, 0x04);
AT91_CHECK_OFFSET(StructUSART, US_IER, 0x08);
AT91_CHECK_OFFSET(StructUSART, US_IDR, 0x0C);
AT91_CHECK_OFFSET(StructUSART, US_IMR, 0x10);
AT91_CHECK_OFFSET(StructUSART, US_CSR, 0x14);
AT91_CHECK_OFFSET(StructUSART, US_RHR, 0x18);
AT91_CHECK_OFFSET(StructUSART, US_THR, 0x1C);
AT91_CHECK_OFFSET(StructUSART, US_BRGR, 0x20);
AT91_CHECK_OFFSET(StructUSART, US_RTOR, 0x24);
AT91_CHECK_OFFSET(StructUSART, US_TTGR, 0x28);
AT91_CHECK_OFFSET(StructUSART, Reserved, 0x2C);
AT91_CHECK_OFFSET(StructUSART, US_RPR, 0x30);
AT91_CHECK_OFFSET(StructUSART, US_RCR, 0x34);
AT91_CHECK_OFFSET(StructUSART, US_TPR, 0x38);
AT91_CHECK_OFFSET(StructUSART, US_TCR, 0x3C);

// One timer channel.
struct StructTC {
  volatile u_int TC_CCR;
  volatile u_int TC_CMR;
  volatile u_int Reserved0;
  volatile u_int Reserved1;
  volatile u_int TC_CV;
  volatile u_int TC_RA;
  volatile u_int TC_RB;
  volatile u_int TC_RC;
  volatile u_int TC_SR;
  volatile u_int TC_IER;
  volatile u_int TC_IDR;
  volatile u_int TC_IMR;
  // These four words pad the channel from 48 to 64 bytes. Without them the second element of the
  // array in StructTCBlock would start at 0x30 instead of 0x40.
  volatile u_int Reserved2;
  volatile u_int Reserved3;
  volatile u_int Reserved4;
  volatile u_int Reserved5;
};
static_assert(sizeof(StructTC) == 64, "StructTC size");
AT91_CHECK_OFFSET(StructTC, TC_CCR, 0x00);
AT91_CHECK_OFFSET(StructTC, TC_CMR, 0x04);
AT91_CHECK_OFFSET(StructTC, Reserved0, 0x08);
AT91_CHECK_OFFSET(StructTC, Reserved1, 0x0C);
AT91_CHECK_OFFSET(StructTC, TC_CV, 0x10);
AT91_CHECK_OFFSET(StructTC, TC_RA, 0x14);
AT91_CHECK_OFFSET(StructTC, TC_RB, 0x18);
AT91_CHECK_OFFSET(StructTC, TC_RC, 0x1C);
AT91_CHECK_OFFSET(StructTC, TC_SR, 0x20);
AT91_CHECK_OFFSET(StructTC, TC_IER, 0x24);
AT91_CHECK_OFFSET(StructTC, TC_IDR, 0x28);
AT91_CHECK_OFFSET(StructTC, TC_IMR, 0x2C);
AT91_CHECK_OFFSET(StructTC, Reserved2, 0x30);
AT91_CHECK_OFFSET(StructTC, Reserved3, 0x34);
AT91_CHECK_OFFSET(StructTC, Reserved4, 0x38);
AT91_CHECK_OFFSET(StructTC, Reserved5, 0x3C);

// Three 64-byte channels come first, so the two registers outside them start at 3 * 64 = 192,
// which is 0xC0.
struct StructTCBlock {
  StructTC TC[3];
  volatile u_int TC_BCR;
  volatile u_int TC_BMR;
};
static_assert(sizeof(StructTCBlock) == 200, "StructTCBlock size");
AT91_CHECK_OFFSET(StructTCBlock, TC[0], 0x00);
AT91_CHECK_OFFSET(StructTCBlock, TC[1], 0x40);
AT91_CHECK_OFFSET(StructTCBlock, TC[2], 0x80);
AT91_CHECK_OFFSET(StructTCBlock, TC_BCR, 0xC0);
AT91_CHECK_OFFSET(StructTCBlock, TC_BMR, 0xC4);

struct StructWD {
  volatile u_int WD_OMR;
  volatile u_int WD_CMR;
  volatile u_int WD_CR;
  volatile u_int WD_SR;
  // Holds the word at 0x10 so that WD_TLR stays at 0x14.
  volatile u_int Reserved;
  volatile u_int WD_TLR;
};
static_assert(sizeof(StructWD) == 24, "StructWD size");
AT91_CHECK_OFFSET(StructWD, WD_OMR, 0x00);
AT91_CHECK_OFFSET(StructWD, WD_CMR, 0x04);
AT91_CHECK_OFFSET(StructWD, WD_CR, 0x08);
AT91_CHECK_OFFSET(StructWD, WD_SR, 0x0C);
AT91_CHECK_OFFSET(StructWD, Reserved, 0x10);
AT91_CHECK_OFFSET(StructWD, WD_TLR, 0x14);

struct StructPS {
  volatile u_int PS_CR;
};
static_assert(sizeof(StructPS) == 4, "StructPS size");
AT91_CHECK_OFFSET(StructPS, PS_CR, 0x00);

// Special function block: chip identification.
struct StructSF {
  volatile u_int SF_CIDR;
  volatile u_int SF_EXID;
  volatile u_int SF_RSF;
};
static_assert(sizeof(StructSF) == 12, "StructSF size");
AT91_CHECK_OFFSET(StructSF, SF_CIDR, 0x00);
AT91_CHECK_OFFSET(StructSF, SF_EXID, 0x04);
AT91_CHECK_OFFSET(StructSF, SF_RSF, 0x08);

#undef AT91_CHECK_OFFSET

// Handler types and the USART handler record; the flasher installs no handler.
typedef void (*TypeAICHandler)(void);
typedef void (*TypeWDHandler)(void);
typedef void (*TypePIOHandler)(StructPIO *, u_int);
typedef void (*TypeUSARTHandler)(StructUSART *);
typedef void (*TypeTCHandler)(StructTC *);

// Three pairs of a mask and its handler. This is no register block, so the fields are not volatile
// and no offset is checked.
struct StructUSARTHandlerTable {
  u_int ErrorMask;
  TypeUSARTHandler ErrorHandler;
  u_int RxMask;
  TypeUSARTHandler RxHandler;
  u_int TxMask;
  TypeUSARTHandler TxHandler;
};

// Base addresses of the register blocks.
constexpr u_int AT91_EBI_BASE = 0xFFE00000;
constexpr u_int AT91_AIC_BASE = 0xFFFFF000;
// With the offsets above, PIO_SODR is at 0xFFFF0030 and PIO_CODR at 0xFFFF0034.
constexpr u_int AT91_PIO_BASE = 0xFFFF0000;
constexpr u_int AT91_USART0_BASE = 0xFFFD0000;
constexpr u_int AT91_USART1_BASE = 0xFFFCC000;
// Channel n starts at this base plus 0x40 * n, so channel 2 is at 0xFFFE0080.
constexpr u_int AT91_TCBLOCK_BASE = 0xFFFE0000;
constexpr u_int AT91_WDOG_BASE = 0xFFFF8000;
constexpr u_int AT91_PS_BASE = 0xFFFF4000;
constexpr u_int AT91_SF_BASE = 0xFFF00000;

// One pointer per block, statically initialised with its base address (at91_pointers.cpp).
extern StructEBI *at91_ebi;
// The pointers are plain variables: code loads the address from .data, then accesses the block.
// The ELF test expects all nine in this order at the start of .data, so their definitions must
// keep it.
extern StructAIC *at91_aic;
extern StructPIO *at91_pio;
extern StructUSART *at91_uart0;
extern StructUSART *at91_uart1;
extern StructTCBlock *at91_tcblock;
extern StructWD *at91_wdog;
extern StructPS *at91_ps;
extern StructSF *at91_sf;
