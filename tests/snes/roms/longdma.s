; Starts one 65,536-byte DMA to VRAM at the first V-blank, while HDMA
; channel 1 writes one byte per frame through the work-RAM port.
.p816
.smart

MARKER = $0010

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$10
    sep #$20
    stz MARKER

    ; HDMA 1: direct, one byte to $2180 on line 0 of each frame.
    stz $4310
    lda #$80
    sta $4311
    ldx #.loword(hdma_table)
    stx $4312
    stz $4314
    ldx #$1000
    stx $2181
    stz $2183
    lda #$02
    sta $420C

    ; DMA 0: a fixed ROM byte to $2118/$2119, count 0 (65,536 bytes).
    lda #$09
    sta $4300
    lda #$18
    sta $4301
    ldx #.loword(fill_byte)
    stx $4302
    stz $4304
    ldx #$0000
    stx $4305
    lda #$80
    sta $2115

    lda #$81                ; NMI and automatic joypad read
    sta $4200
wait_vblank:
    lda $4212
    bpl wait_vblank
    lda #$01
    sta MARKER
    sta $420B
idle:
    bra idle

nmi:
irq:
    rti

.segment "RODATA"
hdma_table:
    .byte $01, $5A, $00
fill_byte:
    .byte $C3

.include "header.inc"
