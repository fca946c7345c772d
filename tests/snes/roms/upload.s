; Uploads a small sound program through the sound unit's boot protocol,
; starts it, and waits until it answers on port 0.
.p816
.smart

MARKER = $0010
SPC_ENTRY = $0200

.segment "CODE"
reset:
    sei
    clc
    xce
    sep #$20
    rep #$10
    stz MARKER
ready:
    lda $2140
    cmp #$AA
    bne ready
    lda $2141
    cmp #$BB
    bne ready

    ldx #SPC_ENTRY                  ; one block at the entry address
    stx $2142
    lda #$01
    sta $2141
    lda #$CC
    sta $2140
kick:
    cmp $2140
    bne kick

    ldx #$0000
next_byte:
    lda spc_code,x
    sta $2141
    txa
    sta $2140
ack:
    cmp $2140
    bne ack
    inx
    cpx #SPC_LEN
    bne next_byte

    ldx #SPC_ENTRY                  ; the jump: count 0, index skipped ahead
    stx $2142
    stz $2141
    lda #SPC_LEN + 1
    sta $2140
jump_ack:
    cmp $2140
    bne jump_ack

answer:
    lda $2140
    cmp #$5A
    bne answer
    lda #$01
    sta MARKER
done:
    bra done

nmi:
irq:
    rti

.segment "RODATA"
spc_code:
    .byte $E8, $5A                  ; mov a, #$5A
    .byte $C4, $F4                  ; mov $F4, a     (port 0 to the 65C816)
    .byte $2F, $FE                  ; bra *
SPC_LEN = * - spc_code

.include "header.inc"
