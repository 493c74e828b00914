// The nine peripheral pointers, defined once for the whole flasher. Each initialiser is a
// constant, so the pointers are loaded with the executable (.data) and nothing runs at start-up;
// the link fails if a constructor ever appears (flasher.ld).
#include "at91.h"

StructEBI *at91_ebi = reinterpret_cast<StructEBI *>(AT91_EBI_BASE);
StructAIC *at91_aic = reinterpret_cast<StructAIC *>(AT91_AIC_BASE);
StructPIO *at91_pio = reinterpret_cast<StructPIO *>(AT91_PIO_BASE);
StructUSART *at91_uart0 = reinterpret_cast<StructUSART *>(AT91_USART0_BASE);
StructUSART *at91_uart1 = reinterpret_cast<StructUSART *>(AT91_USART1_BASE);
StructTCBlock *at91_tcblock = reinterpret_cast<StructTCBlock *>(AT91_TCBLOCK_BASE);
StructWD *at91_wdog = reinterpret_cast<StructWD *>(AT91_WDOG_BASE);
StructPS *at91_ps = reinterpret_cast<StructPS *>(AT91_PS_BASE);
StructSF *at91_sf = reinterpret_cast<StructSF *>(AT91_SF_BASE);
