; A whole scene: uploads a sound program that plays a 1 kHz square on all
; eight voices with echo, then draws mode 1 (BG1 and BG2 4 bpp, BG2 with
; 16x16 tiles, BG3 2 bpp on the sub screen) with 32 moving 16x16 sprites,
; colour math and a window on BG2. HDMA bends BG1's scroll, ramps the fixed
; colour and moves the window every line; each NMI copies the sprite table
; by DMA. Between NMIs the processor multiplies and divides.
.p816
.smart

FRAME = $0000
SPRITES = $0200                     ; OAM image, 544 bytes
SPC_BASE = $0200                    ; where the sound program lands

.define SPC(label) (SPC_BASE + (label) - spc_block)

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$30
    ldx #$1FFF
    txs
    sep #$20
    lda #$80
    sta $2100                       ; forced blank while loading
    jsr upload_sound
    jsr setup_video
    jsr setup_hdma
    lda #$0F
    sta $2100
    lda #$81                        ; NMI and automatic joypad read
    sta $4200
main:
    jsr work
    bra main

; The boot protocol: one block at SPC_BASE, then the jump to its code, then
; the program's own answer on port 0.
upload_sound:
@ready:
    lda $2140
    cmp #$AA
    bne @ready
    lda $2141
    cmp #$BB
    bne @ready
    ldx #SPC_BASE
    stx $2142
    lda #$01
    sta $2141
    lda #$CC
    sta $2140
@kick:
    cmp $2140
    bne @kick
    ldx #$0000
@next:
    lda spc_block,x
    sta $2141
    txa
    sta $2140
@ack:
    cmp $2140
    bne @ack
    inx
    cpx #SPC_LEN
    bne @next
    ldx #SPC(spc_code)
    stx $2142
    stz $2141
    lda #<(SPC_LEN + 1)
    sta $2140
@jump_ack:
    cmp $2140
    bne @jump_ack
@answer:
    lda $2140
    cmp #$5A
    bne @answer
    rts

.macro dma0 src, breg, len, mode
    lda #mode
    sta $4300
    lda #breg
    sta $4301
    ldx #.loword(src)
    stx $4302
    lda #^src
    sta $4304
    ldx #len
    stx $4305
    lda #$01
    sta $420B
.endmacro

.macro vram src, dest, len
    ldx #dest
    stx $2116
    dma0 src, $18, len, $01
.endmacro

.macro reg r, v
    lda #v
    sta r
.endmacro

setup_video:
    reg $2105, $21                  ; mode 1, BG2 16x16 tiles
    reg $2107, $00                  ; BG1 map at $0000
    reg $2108, $04                  ; BG2 map at $0400
    reg $2109, $08                  ; BG3 map at $0800
    reg $210B, $11                  ; BG1, BG2 tiles at $1000
    reg $210C, $02                  ; BG3 tiles at $2000
    reg $2101, $02                  ; sprites at $4000, 8x8 and 16x16
    reg $212C, $13                  ; main: BG1, BG2, sprites
    reg $212D, $04                  ; sub: BG3
    reg $212E, $02                  ; BG2 masked on the main screen ...
    reg $2123, $20                  ; ... inside window 1
    reg $2130, $02                  ; colour math with the sub screen
    reg $2131, $61                  ; half add on BG1 and the backdrop
    reg $2132, $E0                  ; fixed colour black
    reg $2115, $80
    vram bg_tiles, $1000, 32 * 32
    vram bg3_tiles, $2000, 4 * 16
    vram bg1_map, $0000, 2048
    vram bg2_map, $0400, 2048
    vram bg3_map, $0800, 2048
    vram ball_top, $4000, 64
    vram ball_bottom, $4100, 64
    stz $2121
    dma0 palette, $22, 512, $00
    ldx #$0000
@oam:
    lda oam_init,x
    sta SPRITES,x
    inx
    cpx #544
    bne @oam
    rts

.macro hdma ch, mode, breg, table
    reg $4300 + ch * 16, mode
    reg $4301 + ch * 16, breg
    ldx #.loword(table)
    stx $4302 + ch * 16
    reg $4304 + ch * 16, ^table
.endmacro

setup_hdma:
    hdma 1, $02, $0D, tab_wave      ; BG1HOFS, written twice
    hdma 2, $00, $32, tab_colour    ; COLDATA
    hdma 3, $01, $26, tab_window    ; WH0, WH1
    reg $420C, $0E
    rts

; Multiplies and divides through the CPU registers and sums into work RAM.
work:
    ldx #$0040
@loop:
    txa
    sta $4202
    lda #$1D
    sta $4203
    lda $4216
    clc
    adc $0100
    sta $0100
    stx $4204
    lda #$07
    sta $4206
    lda $4214
    sta $0100,x
    dex
    bne @loop
    rts

nmi:
    rep #$30
    pha
    phx
    sep #$20
    lda $4210
    stz $2102
    stz $2103
    dma0 SPRITES, $04, 544, $00
    ldx #$0000
@move:                              ; the 32 shown sprites drift right
    inc SPRITES,x
    inx
    inx
    inx
    inx
    cpx #32 * 4
    bne @move
    rep #$20
    inc FRAME
    lda FRAME
    sep #$20
    sta $210F                       ; BG2 scrolls with the frame count
    stz $210F
    sta $2110
    stz $2110
    rep #$30
    plx
    pla
irq:
    rti

; ---- sound program (SPC700 machine code and data, loaded at SPC_BASE) ----

.macro dspw r, v
    .byte r, v
.endmacro

spc_block:
    .word SPC(brr), SPC(brr)        ; directory entry 0: start, loop
brr:                                ; a 16-sample square, looping
    .byte $B3, $77, $77, $77, $77, $88, $88, $88, $88
    .res 3, 0
spc_code:
    .byte $CD, $00                  ; mov x, #0
spc_loop:
    .byte $F5, <SPC(dsp_table), >SPC(dsp_table)     ; mov a, !table+x
    .byte $68, $FF                  ; cmp a, #$FF
    .byte $F0, <(spc_done - spc_beq_end)            ; beq done
spc_beq_end:
    .byte $C4, $F2                  ; mov $F2, a
    .byte $3D                       ; inc x
    .byte $F5, <SPC(dsp_table), >SPC(dsp_table)
    .byte $C4, $F3                  ; mov $F3, a
    .byte $3D
    .byte $2F, <(spc_loop - spc_bra_end)            ; bra loop
spc_bra_end:
spc_done:
    .byte $8F, $5A, $F4             ; mov $F4, #$5A: the answer
    .byte $2F, $FE                  ; bra *
dsp_table:
    dspw $6C, $20                   ; echo writes off while setting up
    dspw $0C, $60
    dspw $1C, $60
    dspw $2C, $28
    dspw $3C, $28
    dspw $5D, >SPC_BASE             ; sample directory
    dspw $6D, $80                   ; echo buffer at $8000 ...
    dspw $7D, $02                   ; ... 4 KiB
    dspw $0D, $40                   ; feedback
    dspw $0F, $7F                   ; FIR tap 0
    dspw $4D, $FF                   ; echo on every voice
    .repeat 8, v
    dspw v * 16 + 0, $14
    dspw v * 16 + 1, $14
    dspw v * 16 + 2, $00
    dspw v * 16 + 3, $08            ; pitch $0800: 16 samples at 16 kHz
    dspw v * 16 + 4, $00
    dspw v * 16 + 5, $00            ; GAIN, direct
    dspw v * 16 + 7, $7F
    .endrep
    dspw $6C, $00                   ; echo writes on
    dspw $4C, $FF                   ; key on all eight
    .byte $FF
SPC_LEN = * - spc_block
.assert <(SPC_LEN + 1) <> 0, error, "the jump index must not be 0"

; ---- graphics ----
; Each colour macro sets _c to the colour number of pixel (cx, cy) of tile t.
; One bitplane byte of row cy: column 0 is bit 7.
.macro plane fn, t, cy, p
    _acc .set 0
    .repeat 8, cx
    fn t, cx, cy
    _acc .set _acc | (((_c >> (p)) & 1) << (7 - cx))
    .endrep
    .byte _acc
.endmacro

; A 4 bpp tile: planes 0 and 1 row by row, then planes 2 and 3.
.macro tile4 fn, t
    .repeat 8, cy
    plane fn, t, cy, 0
    plane fn, t, cy, 1
    .endrep
    .repeat 8, cy
    plane fn, t, cy, 2
    plane fn, t, cy, 3
    .endrep
.endmacro

.macro tile2 fn, t
    .repeat 8, cy
    plane fn, t, cy, 0
    plane fn, t, cy, 1
    .endrep
.endmacro

; BG tiles (4 bpp): 0 blank; 1 a grey box with a white rim; 2 dark green
; with a yellow diagonal; 8, 9, 24 and 25 the quarters of BG2's 16x16 red
; ring (palette 1), transparent inside and out.
.macro bg_colour t, cx, cy
    .if t = 1
    .if (cx) = 0 || (cx) = 7 || (cy) = 0 || (cy) = 7
    _c .set 2
    .else
    _c .set 1
    .endif
    .elseif t = 2
    .if (cx) = (cy)
    _c .set 4
    .else
    _c .set 3
    .endif
    .elseif t = 8 || t = 9 || t = 24 || t = 25
    _rx .set 2 * (((t) & 1) * 8 + (cx)) - 15
    _ry .set 2 * (((t) >> 4) * 8 + (cy)) - 15
    _d .set _rx * _rx + _ry * _ry
    .if _d >= 120 && _d < 225
    _c .set 1
    .else
    _c .set 0
    .endif
    .else
    _c .set 0
    .endif
.endmacro

; BG3 tile 1 (2 bpp): a two-line stripe at the top, the rest transparent.
.macro bg3_colour t, cx, cy
    .if (t) = 1 && (cy) < 2
    _c .set 1
    .else
    _c .set 0
    .endif
.endmacro

; The 16x16 sprite, a ball shaded from its centre: quarter t (0 top left ..
; 3 bottom right).
.macro ball_colour t, cx, cy
    _bx .set 2 * (((t) & 1) * 8 + (cx)) - 15
    _by .set 2 * (((t) >> 1) * 8 + (cy)) - 15
    _d .set _bx * _bx + _by * _by
    .if _d < 225
    _c .set 1 + (_d >> 4)
    .else
    _c .set 0
    .endif
.endmacro

bg_tiles:
    .repeat 32, t
    tile4 bg_colour, t
    .endrep
bg3_tiles:
    .repeat 4, t
    tile2 bg3_colour, t
    .endrep
ball_top:                           ; sprite tiles 0 and 1
    tile4 ball_colour, 0
    tile4 ball_colour, 1
ball_bottom:                        ; sprite tiles 16 and 17
    tile4 ball_colour, 2
    tile4 ball_colour, 3

; Maps, 32x32 entries: tile, palette << 10, priority << 13.
bg1_map:                            ; boxes and diagonals as a checkerboard
    .repeat 32, my
    .repeat 32, mx
    .word 1 + ((mx + my) & 1)
    .endrep
    .endrep
bg2_map:                            ; a ring in every other 16x16 cell, in front of BG1
    .repeat 32, my
    .repeat 32, mx
    .word (((mx + my) & 1) = 0) * (8 + (1 << 10) + (1 << 13))
    .endrep
    .endrep
bg3_map:                            ; a stripe every 8 lines, BG3 palette 1
    .repeat 32, my
    .repeat 32, mx
    .word 1 | (1 << 10)
    .endrep
    .endrep

.macro rgb cr, cg, cb
    .word (cr) + (cg) * 32 + (cb) * 1024
.endmacro
palette:
    rgb 2, 2, 10                    ; 0: backdrop, dark blue
    rgb 16, 16, 16                  ; 1-4: BG1's grey, white, dark green, yellow
    rgb 31, 31, 31
    rgb 0, 12, 4
    rgb 31, 31, 0
    rgb 31, 0, 31                   ; 5: BG3's stripe (its palette 1, colour 1), magenta
    .res 2 * 11, 0
    rgb 31, 4, 4                    ; 17: BG2's ring (palette 1, colour 1), red
    .res 2 * (192 - 18), 0
    .word 0                         ; 192-207: the ball, white at the centre to orange
    .repeat 15, k
    rgb 31, 31 - 2 * k, 31 - ((k * 31) / 14)
    .endrep
    .res 2 * 48, 0

; Sprites 0-31 shown (16x16, palette 4, priority 3), the rest below the screen.
oam_init:
    .repeat 128, i
    .if i < 32
    .byte (i * 7 + 8) & 255, 24 + ((i * 37) & 127), 0, $30 | (4 << 1)
    .else
    .byte 0, $F0, 0, 0
    .endif
    .endrep
    .repeat 8
    .byte $AA
    .endrep
    .res 24, 0

; ---- HDMA tables ----
tab_wave:                           ; 2 x 112 lines, one scroll word per line
    .repeat 2, h
    .byte $80 | 112
    .repeat 112, i
    .word ((i + h * 112) & 15) ^ ((((i + h * 112) >> 4) & 1) * 15)
    .endrep
    .endrep
    .byte 0
tab_colour:                         ; 28 steps of 8 lines
    .repeat 28, i
    .byte $08, $C0 | i
    .endrep
    .byte 0
tab_window:                         ; a band 64 pixels wide, sliding right
    .repeat 2, h
    .byte $80 | 112
    .repeat 112, i
    .byte i + h * 112, (i + h * 112 + 64) * ((i + h * 112 + 64) < 256) + 255 * ((i + h * 112 + 64) >= 256)
    .endrep
    .endrep
    .byte 0

.include "header.inc"
