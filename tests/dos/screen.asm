; SCREEN.COM, a test aid: writes what the text screen shows, 80 columns by the BIOS's number of
; rows, a character and its attribute for each cell, to the file named on its command line.
;   SCREEN D:\SCREEN.BIN
        org 0x100
        mov si, 0x81
.blank: lodsb                           ; the name, ASCIIZ in place of the command tail
        cmp al, ' '
        je .blank
        lea dx, [si - 1]
.name:  cmp al, ' '
        jbe .named
        lodsb
        jmp .name
.named: mov byte [si - 1], 0
        xor cx, cx
        mov ah, 0x3C
        int 0x21
        jc .failed
        mov bx, ax
        push ds
        mov ax, 0x40
        mov ds, ax
        mov al, [0x84]                  ; rows - 1
        inc al
        mov cl, 160                     ; bytes a row
        mul cl
        mov cx, ax
        mov ax, 0xB800
        mov ds, ax
        xor dx, dx
        mov ah, 0x40
        int 0x21
        pop ds
        jc .failed
        mov ah, 0x3E
        int 0x21
        mov ax, 0x4C00
        int 0x21
.failed:
        mov ax, 0x4C01
        int 0x21
