; A stand-in for the game's way from reset to the start line: a title
; screen that ignores Start for its first 200 frames, then nine presses,
; then a race on the track and direction of the race table's first entry.
; The race table lies at $00:8216.
.p816
.smart

DRIVEN = $0006                      ; player-driven trucks while racing
TRACK = $001B
STATE = $0020                       ; 0 title, 1 menus, 2 racing
LAST = $0022                        ; last frame's joypad word
PRESSES = $0024
FRAMES = $0026                      ; NMIs since reset
RACE = $0083                        ; 31 while racing
REVERSE = $00D0
PLAYERS = $0558                     ; 0 on the title screen

.segment "CODE"
    jml reset                       ; $8000
    .res $0216 - 4, $EA
race_table:                         ; $8216: track 5 first; 0-7 both ways, 8-15 forward only
    .byte $05
    .repeat 16, i
    .byte i
    .endrep
    .repeat 8, i
    .byte $80 | i
    .endrep
    .repeat 39, i
    .byte (i & 15)
    .endrep

reset:
    sei
    clc
    xce
    rep #$30
    ldx #$1FFF
    txs
    lda #$0000
    ldx #$0000
clear:
    sta $0000,x
    inx
    inx
    cpx #$1F00
    bne clear
    sep #$20
    lda #$81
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
    inc FRAMES
    lda STATE
    and #$00FF
    beq title
    cmp #$0001
    beq menus
    bra done

title:
    lda $4218
    sta LAST
    ldx FRAMES
    cpx #201
    bcc done
    and #$1000                      ; Start
    beq done
    sep #$20
    lda #$01
    sta PLAYERS
    sta STATE
    stz PRESSES
    rep #$20
    bra done

menus:
    lda LAST                        ; a press is a word that was zero last frame
    bne keep
    lda $4218
    beq keep
    sep #$20
    inc PRESSES
    lda PRESSES
    cmp #9
    bne keep8
    lda race_table
    and #$0F
    sta TRACK
    lda race_table
    and #$80
    sta REVERSE
    lda #$01
    sta DRIVEN
    lda #31
    sta RACE
    lda #$02
    sta STATE
keep8:
    rep #$20
keep:
    lda $4218
    sta LAST

done:
    rep #$30
    plx
    pla
irq:
    rti

.include "header.inc"
