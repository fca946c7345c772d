; Reads both joypads every frame: the NMI waits for the automatic read to
; end, logs the two words of frame n at $1000 + 4n (n counts NMIs from 0,
; 1,024 entries, wrapping; the first NMI falls in the first frame) and folds them into a running sum at $0002.
.p816
.smart

FRAME = $0000
FOLD = $0002
LOG = $1000

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$30
    ldx #$1FFF
    txs
    stz FRAME
    stz FOLD
    sep #$20
    lda #$81                        ; NMI and automatic joypad read
    sta $4200
idle:
    wai
    bra idle

nmi:
    rep #$30
    pha
    phx
    sep #$20
    lda $4210
busy:
    lda $4212
    and #$01
    bne busy
    rep #$20
    lda FRAME
    and #$03FF
    asl
    asl
    tax
    lda $4218
    sta LOG,x
    eor FOLD
    sta FOLD
    lda $421A
    sta LOG+2,x
    asl
    clc
    adc FOLD
    sta FOLD
    inc FRAME
    rep #$30
    plx
    pla
irq:
    rti

.include "header.inc"
