/* The semantics header compiled as plain C99; the C++ tests compare these
   against the same functions compiled as C++. */
#include "cpu/z80_sem.h"

void z80_sem_c99_alu(z80_regs* c, int op, uint8_t v);
uint8_t z80_sem_c99_rot(z80_regs* c, int op, uint8_t v);
void z80_sem_c99_daa(z80_regs* c);
uint16_t z80_sem_c99_adc16(z80_regs* c, uint16_t a, uint16_t b);
uint16_t z80_sem_c99_sbc16(z80_regs* c, uint16_t a, uint16_t b);

void z80_sem_c99_alu(z80_regs* c, int op, uint8_t v) { z80_alu(c, op, v); }
uint8_t z80_sem_c99_rot(z80_regs* c, int op, uint8_t v) { return z80_rot(c, op, v); }
void z80_sem_c99_daa(z80_regs* c) { z80_daa(c); }
uint16_t z80_sem_c99_adc16(z80_regs* c, uint16_t a, uint16_t b) { return z80_adc16(c, a, b); }
uint16_t z80_sem_c99_sbc16(z80_regs* c, uint16_t a, uint16_t b) { return z80_sbc16(c, a, b); }
