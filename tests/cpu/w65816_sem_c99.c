/* The semantics header compiled as plain C99; the C++ tests compare these
   against the same functions compiled as C++. */
#include "cpu/w65816_sem.h"

void w65816_sem_c99_alu(w65816_regs* r, int op, uint16_t v);
uint16_t w65816_sem_c99_shift(w65816_regs* r, int op, uint16_t v, int wide);
uint32_t w65816_sem_c99_mode(w65816_regs* r, int mode);

/* 0 ORA, 1 AND, 2 EOR, 3 ADC, 4 BIT, 5 LDA, 6 CMP, 7 SBC */
void w65816_sem_c99_alu(w65816_regs* r, int op, uint16_t v) {
    switch (op & 7) {
    case 0: w65_ora(r, v); break;
    case 1: w65_and(r, v); break;
    case 2: w65_eor(r, v); break;
    case 3: w65_adc(r, v); break;
    case 4: w65_bit(r, v, 0); break;
    case 5: w65_lda(r, v); break;
    case 6: w65_compare(r, r->a, v, !w65_m8(r)); break;
    default: w65_sbc(r, v); break;
    }
}

/* 0 ASL, 1 LSR, 2 ROL, 3 ROR, 4 INC, 5 DEC, 6 TSB, 7 TRB */
uint16_t w65816_sem_c99_shift(w65816_regs* r, int op, uint16_t v, int wide) {
    static const w65_rmw_op ops[8] = {w65_asl, w65_lsr, w65_rol, w65_ror,
                                      w65_inc, w65_dec, w65_tsb, w65_trb};
    return ops[op & 7](r, v, wide);
}

/* Every addressing mode by number, in the order of the C++ test's table. */
uint32_t w65816_sem_c99_mode(w65816_regs* r, int mode) {
    switch (mode) {
    case 0: return w65_am_dp(r);
    case 1: return w65_am_dpx(r);
    case 2: return w65_am_dpy(r);
    case 3: return w65_am_dpind(r);
    case 4: return w65_am_dpxind(r);
    case 5: return w65_am_dpindy(r, 0);
    case 6: return w65_am_dpindy(r, 1);
    case 7: return w65_am_dplong(r);
    case 8: return w65_am_dplongy(r);
    case 9: return w65_am_abs(r);
    case 10: return w65_am_absi(r, r->x, 0);
    case 11: return w65_am_absi(r, r->y, 1);
    case 12: return w65_am_long(r);
    case 13: return w65_am_longx(r);
    case 14: return w65_am_sr(r);
    default: return w65_am_sriy(r);
    }
}
