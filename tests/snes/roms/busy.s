; The frame benchmark's load: the processor alternates a routine copied into
; work RAM with one in ROM, every V-blank DMAs 4 KiB to VRAM, and HDMA runs
; on channels 4-7 (direct, indirect, three transfer patterns). The sound
; unit is never spoken to.
.p816
.smart

WRAM_ROUTINE = $7E2000

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$30
    lda #(wram_routine_end - wram_routine - 1)
    ldx #.loword(wram_routine)
    ldy #.loword(WRAM_ROUTINE)
    .byte $54, ^WRAM_ROUTINE, $00   ; MVN: destination bank, then source bank
    phk                             ; MVN left the data bank at $7E
    plb
    sep #$20

    lda #$02                        ; HDMA 4: pattern 2 to BG1HOFS
    sta $4340
    lda #$0D
    sta $4341
    ldx #.loword(tab_scroll)
    stx $4342
    stz $4344

    stz $4350                       ; HDMA 5: pattern 0 to COLDATA
    lda #$32
    sta $4351
    ldx #.loword(tab_colour)
    stx $4352
    stz $4354

    lda #$41                        ; HDMA 6: indirect, pattern 1 to WH0/WH1
    sta $4360
    lda #$26
    sta $4361
    ldx #.loword(tab_window)
    stx $4362
    stz $4364
    stz $4367

    lda #$03                        ; HDMA 7: pattern 3 to M7A/M7B
    sta $4370
    lda #$1B
    sta $4371
    ldx #.loword(tab_mode7)
    stx $4372
    stz $4374

    lda #$F0
    sta $420C
    lda #$80
    sta $2115
    lda #$81                        ; NMI and automatic joypad read
    sta $4200

main:
    jsl WRAM_ROUTINE
    jsr rom_work
    bra main

; Multiplies and divides through the CPU registers and sums into work RAM.
rom_work:
    ldx #$0040
@loop:
    txa
    sta $4202
    lda #$1D
    sta $4203
    lda $4216
    clc
    adc $0000
    sta $0000
    stx $4204
    lda #$07
    sta $4206
    lda $4214
    sta $0100,x
    dex
    bne @loop
    rts

; Copied to work RAM: only relative branches and bank-0 data addresses.
wram_routine:
    rep #$20
    ldy #$0080
@loop:
    lda $0200,y
    clc
    adc #$0101
    sta $0200,y
    dey
    dey
    bne @loop
    sep #$20
    rtl
wram_routine_end:

nmi:
    rep #$30
    pha
    phx
    phy
    sep #$20
    lda $4210
    ldx #$0000
    stx $2116
    lda #$01                        ; DMA 0: 4 KiB of ROM to $2118/$2119
    sta $4300
    lda #$18
    sta $4301
    ldx #$8000
    stx $4302
    stz $4304
    ldx #$1000
    stx $4305
    lda #$01
    sta $420B
    rep #$30
    ply
    plx
    pla
irq:
    rti

.segment "RODATA"
tab_scroll:                         ; 96 + 112 + 16 lines, repeat mode
    .byte $E0
    .repeat 96, i
    .byte i, 0
    .endrep
    .byte $F0
    .repeat 112, i
    .byte 255 - i, 1
    .endrep
    .byte $90
    .repeat 16, i
    .byte i * 3, 0
    .endrep
    .byte 0
tab_colour:                         ; 28 entries of 8 lines, one write each
    .repeat 28, i
    .byte $08, $20 | (i & 31)
    .endrep
    .byte 0
tab_window:                         ; indirect: 64 + 64 + 96 lines from one block
    .byte $C0
    .word .loword(window_data)
    .byte $C0
    .word .loword(window_data)
    .byte $E0
    .word .loword(window_data)
    .byte 0
window_data:
    .repeat 96, i
    .byte i, 255 - i
    .endrep
tab_mode7:                          ; 56 entries of 4 lines, repeat mode
    .repeat 56, i
    .byte $84
    .repeat 4, k
    .byte i, k, i ^ $FF, k
    .endrep
    .endrep
    .byte 0

.include "header.inc"
