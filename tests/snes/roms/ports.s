; Waits for the sound unit's ready signature on $2140/$2141, then leaves a
; marker in work RAM. The sound unit itself is left idle.
.p816
.smart

MARKER = $0010

.segment "CODE"
reset:
    sei
    clc
    xce
    sep #$30
    stz MARKER
poll:
    lda $2140
    cmp #$AA
    bne poll
    lda $2141
    cmp #$BB
    bne poll
    lda #$01
    sta MARKER
done:
    bra done

nmi:
irq:
    rti

.include "header.inc"
