; CTRLC.COM, a test aid: types Ctrl-C after N timer ticks into the keyboard buffer, as DOSBox
; delivers a typed one, while it runs a program, and ends with the program's exit code.
;   CTRLC N PROGRAM.EXE [ARGUMENTS]
        org 0x100
        mov sp, stack_top
        mov bx, (stack_top - $$ + 0x100 + 15) / 16
        mov ah, 0x4A                    ; keep only what this program needs
        int 0x21

        mov si, 0x81
        call skip_blanks
        xor ax, ax                      ; N
.num:   mov bl, [si]
        sub bl, '0'
        cmp bl, 9
        ja .numend
        mov cx, 10
        mul cx
        xor bh, bh
        add ax, bx
        inc si
        jmp .num
.numend:
        mov [countdown], ax
        call skip_blanks
        mov di, path                    ; the program's name, ASCIIZ
.path:  mov al, [si]
        cmp al, ' '
        je .pathend
        cmp al, 13
        je .pathend
        mov [di], al
        inc si
        inc di
        jmp .path
.pathend:
        mov byte [di], 0
        mov di, tail + 1                ; the rest is the program's command tail
        xor cx, cx
.tail:  mov al, [si]
        cmp al, 13
        je .tailend
        mov [di], al
        inc si
        inc di
        inc cx
        jmp .tail
.tailend:
        mov byte [di], 13
        mov [tail], cl

        mov ax, 0x3508
        int 0x21
        mov [old8], bx
        mov [old8 + 2], es
        mov ax, 0x2508
        mov dx, tick
        int 0x21

        mov [block + 4], cs
        mov [block + 8], cs
        mov [block + 12], cs
        push cs
        pop es
        mov bx, block
        mov dx, path
        mov ax, 0x4B00
        mov [saved_sp], sp
        int 0x21
        cli
        mov ax, cs
        mov ds, ax
        mov ss, ax
        mov sp, [saved_sp]
        sti
        mov byte [code], 0xFE           ; the program could not be run
        jc .end
        mov ah, 0x4D
        int 0x21
        mov [code], al
.end:   push ds
        lds dx, [old8]
        mov ax, 0x2508
        int 0x21
        pop ds
        mov al, [code]
        mov ah, 0x4C
        int 0x21

skip_blanks:
        cmp byte [si], ' '
        jne .done
        inc si
        jmp skip_blanks
.done:  ret

%include "ctrlc_tick.inc"

saved_sp:   dw 0
code:       db 0
block:      dw 0                        ; the environment: the parent's
            dw tail, 0
            dw 0x5C, 0
            dw 0x6C, 0
path:       times 80 db 0
tail:       times 130 db 0
            align 16
stack:      times 512 db 0
stack_top:
