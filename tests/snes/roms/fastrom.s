; FastROM switched on and off inside every pass: the loop runs half in bank
; $00 and half in bank $80, reads ROM through banks $00, $80 and $C0, work
; RAM through bank $7E and the low mirror, and open bus below $8000 in banks
; $00 and $40, while NMI (which turns FastROM off) and an H-IRQ on every line
; cut in. Each pass latches the beam's counters into a ring in work RAM, so
; a save state shows the time of every access.
.p816
.smart

PASSES = $0010                      ; pass count (word)
RING = $0012                        ; ring offset (word)
SUM = $0014                         ; what the reads add up to
IRQ_H = $0016                       ; H counter latched by the last IRQ
LOG = $0100                         ; 128 bytes of latched H and V counters

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$30
    ldx #$1FFF
    txs
    lda #$0000
    tcd
    sta PASSES
    sta RING
    sta SUM
    sep #$20
    pha
    plb                             ; DB = $00
    lda #$40
    sta $4207                       ; HTIME = $40
    stz $4208
    lda #$91                        ; NMI, H-IRQ on every line, joypads
    sta $4200
    cli

slow_half:                          ; bank $00: code fetches always slow
    lda #$01
    sta $420D                       ; FastROM on
    lda $009000                     ; ROM through bank $00: slow
    clc
    adc SUM
    sta SUM
    jml $800000 + fast_half

fast_half:                          ; bank $80: fast while FastROM is on
    lda $808123                     ; ROM through bank $80
    adc $C09F00                     ; and bank $C0
    adc $7E2000                     ; work RAM
    sta $001234                     ; its low mirror
    adc $006000                     ; open bus: the last byte on the bus
    adc $400000
    sta SUM
    rep #$20
    lda $7E1234                     ; a word straddling nothing, read back
    sta $7E2000
    sep #$20
    inc PASSES
    stz $420D                       ; FastROM off while still in bank $80
    lda $808000
    adc SUM
    sta SUM
    ldx RING
    lda $2137                       ; latch the counters
    lda $213C
    sta LOG,x
    lda $213C
    lda $213D
    sta LOG+1,x
    lda $213D
    inx
    inx
    cpx #$0080
    bne :+
    ldx #$0000
:   stx RING
    jml slow_half

nmi:
    rep #$20
    pha
    sep #$20
    lda $4210
    stz $420D                       ; the interrupted half goes on slow
    lda $808000                     ; vectors lead to bank $00 code
    sta SUM + 1
    rep #$20
    pla
    rti

irq:
    rep #$20
    pha
    sep #$20
    lda $4211                       ; drops the IRQ line
    lda $2137
    lda $213C
    sta IRQ_H
    lda $213C
    rep #$20
    pla
    rti

.include "header.inc"
