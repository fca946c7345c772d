; A picture changed line by line: mode 1, BG1 filled with one tile ($101) of
; eight vertical stripes (colour numbers 1-8), eight CGRAM colours, and HDMA
; channel 0 writing BG1HOFS every line from a table (0, 1, 2, ... for the
; first 64 lines, then 5). The display is turned on once everything is set.
.p816
.smart

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$10
    sep #$20
    lda #$80                        ; forced blank while loading
    sta $2100

    lda #$80                        ; VRAM: word steps after the high byte
    sta $2115
    ldx #$2010                      ; tile $101 of characters at $1000: 16 words
    stx $2116
    lda #$01                        ; DMA 0: pattern 1 to $2118/$2119
    sta $4300
    lda #$18
    sta $4301
    ldx #.loword(tile)
    stx $4302
    stz $4304
    ldx #32
    stx $4305
    lda #$01
    sta $420B

    ldx #$0400                      ; the map at $0400: 1024 entries $0101 (tile $101)
    stx $2116
    lda #$09                        ; fixed source, pattern 1: both bytes $01
    sta $4300
    ldx #.loword(entry)
    stx $4302
    ldx #2048
    stx $4305
    lda #$01
    sta $420B

    stz $2121                       ; CGRAM 0-8
    lda #$02                        ; pattern 2 (one register, twice)
    sta $4300
    lda #$22
    sta $4301
    ldx #.loword(colours)
    stx $4302
    ldx #18
    stx $4305
    lda #$01
    sta $420B

    lda #$01                        ; mode 1
    sta $2105
    lda #$04                        ; BG1 map at $0400 words, 32x32
    sta $2107
    lda #$01                        ; BG1 characters at $1000 words
    sta $210B
    lda #$01
    sta $212C

    lda #$02                        ; HDMA 0: pattern 2 to BG1HOFS
    sta $4300
    lda #$0D
    sta $4301
    ldx #.loword(tab_scroll)
    stx $4302
    stz $4304
    lda #$01
    sta $420C

    lda #$0F
    sta $2100
done:
    bra done

nmi:
irq:
    rti

.segment "RODATA"
; Column c of every row has colour number c + 1 (planes 0-3).
tile:
    .repeat 8
    .byte %10101010, %01100110      ; planes 0 and 1 of row r
    .endrep
    .repeat 8
    .byte %00011110, %00000001      ; planes 2 and 3
    .endrep
entry:
    .byte $01
colours:
    .word $0000, $001F, $03E0, $7C00, $03FF, $7FE0, $7C1F, $7FFF, $1084
tab_scroll:
    .byte $C0                       ; 64 lines, a value each
    .repeat 64, i
    .word i
    .endrep
    .byte $01                       ; then 5 once, kept to the end
    .word 5
    .byte $00

.include "header.inc"
