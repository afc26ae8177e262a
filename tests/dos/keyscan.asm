; KEYSCAN.COM, a test aid: runs a program with a key on its command line and then looks for
; the key in all of the machine's memory.
;   KEYSCAN TICKS HEXKEY PROGRAM.EXE ARGUMENTS
; HEXKEY is the key in hexadecimal, so that its bytes are in no command line and no batch
; file; each * of ARGUMENTS becomes the key. The program's FCBs are parsed from its command
; tail as COMMAND.COM does; with TICKS above 0, Ctrl-C is typed after that many timer ticks.
; Once the program has ended, this aid wipes its own copies (tail, FCBs, key) and scans the
; first megabyte and the extended memory (int 15h AH=87h) for any run of 6 or more bytes of
; the key, in either case: the key's characters are distinct, so each byte names its place in
; the key. Each run found is reported with its place: in the program's PSP (its FCBs at
; 5Ch-7Fh, its command tail from 80h), its image, its environment, this aid, or elsewhere.
; The program's PSP is also looked at while it runs, at its first reading of the clock
; (int 21h AH=2Ch), which a run makes once it has read its arguments.
; Exit code: 0 when nothing was found, otherwise the number of runs (at most 200); 254 when
; the program could not be run.
        cpu 386
        org 0x100
%define MIN_RUN 6

        mov sp, stack_top
        mov bx, stack_top + 15
        shr bx, 4
        mov ah, 0x4A                    ; keep only what this aid needs
        int 0x21
        mov di, bss_start               ; DOS leaves the memory as it was
        mov cx, stack - bss_start
        xor al, al
        cld
        rep stosb

        mov si, 0x81
        call skip_blanks
        xor ax, ax                      ; TICKS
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
        mov di, key                     ; HEXKEY: two digits a byte
.hex:   call hex_digit
        jc .hexend
        shl al, 4
        mov ah, al
        inc si
        call hex_digit
        jc .hexend
        or al, ah
        mov [di], al
        inc di
        inc si
        jmp .hex
.hexend:
        sub di, key
        mov [key_length], di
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

        ; Each byte of the key, in either case, names its place (1 on) in the key.
        xor bx, bx
.table: cmp bx, [key_length]
        jae .tabled
        mov al, [key + bx]
        inc bx
        movzx di, al
        mov [table + di], bl
        or al, 0x20
        cmp al, 'a'
        jb .table
        cmp al, 'z'
        ja .table
        movzx di, al
        mov [table + di], bl
        and al, ~0x20
        movzx di, al
        mov [table + di], bl
        jmp .table
.tabled:

        ; The program's command tail: the rest of this one, each * the key.
        mov di, tail + 1
.tail:  mov al, [si]
        cmp al, 13
        je .tailend
        inc si
        cmp al, '*'
        je .putkey
        mov [di], al
        inc di
        jmp .tail
.putkey:
        push si
        mov si, key
        mov cx, [key_length]
        rep movsb
        pop si
        jmp .tail
.tailend:
        mov byte [di], 13
        sub di, tail + 1
        mov ax, di
        mov [tail], al
        ; Its FCBs: the first two names of the tail, as COMMAND.COM parses them.
        mov si, tail + 1
        mov di, fcb1
        mov ax, 0x2901
        int 0x21
        mov di, fcb2
        mov ax, 0x2901
        int 0x21

        mov ax, 0x3508
        int 0x21
        mov [old8], bx
        mov [old8 + 2], es
        mov ax, 0x3521
        int 0x21
        mov [old21], bx
        mov [old21 + 2], es
        mov ax, 0x2508
        mov dx, tick
        int 0x21
        mov ax, 0x2521
        mov dx, dos_hook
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
        mov es, ax
        mov ss, ax
        mov sp, [saved_sp]
        sti
        pushf
        push ds
        lds dx, [old8]
        mov ax, 0x2508
        int 0x21
        pop ds
        push ds
        lds dx, [old21]
        mov ax, 0x2521
        int 0x21
        pop ds
        popf
        jnc .ran
        mov dx, msg_not_run
        call print
        mov ax, 0x4CFE
        int 0x21
.ran:   mov ah, 0x4D
        int 0x21
        push ax
        mov dx, msg_ended
        call print
        pop ax
        movzx eax, al
        call print_decimal
        mov dx, msg_eol
        call print

        ; This aid's own copies go: only the table, which holds no byte of the key, stays.
        xor ax, ax
        mov di, key
        mov cx, key_end - key
        rep stosb
        mov di, tail
        mov cx, tail_end - tail
        rep stosb
        mov di, fcb1
        mov cx, fcb_end - fcb1
        rep stosb

        ; The first megabyte, 64 KiB at a time.
        xor ebp, ebp
        xor bx, bx
.conv:  mov ds, bx
        xor si, si
        xor cx, cx
        push bx
        call scan
        pop bx
        add bx, 0x1000
        jnz .conv
        push cs
        pop ds

        ; The extended memory the BIOS counted at start (CMOS 30h-31h, in KiB), 32 KiB at a
        ; time through the BIOS's block copy into this aid's buffer.
        mov al, 0x31
        out 0x70, al
        in al, 0x71
        mov ah, al
        mov al, 0x30
        out 0x70, al
        in al, 0x71
        movzx eax, ax
        shl eax, 10
        add eax, 0x100000
        mov [ext_top], eax
        xor eax, eax
        mov ax, cs
        shl eax, 4
        add eax, buffer
        mov [gdt + 0x1A], ax
        shr eax, 16
        mov [gdt + 0x1C], al
.ext:   cmp ebp, [ext_top]
        jae .extend
        mov eax, ebp
        mov [gdt + 0x12], ax
        shr eax, 16
        mov [gdt + 0x14], al
        mov si, gdt
        mov cx, 0x4000
        mov ah, 0x87
        int 0x15
        jc .extfail
        mov si, buffer
        mov cx, 0x8000
        call scan
        jmp .ext
.extfail:
        mov dx, msg_copy_failed
        call print
.extend:
        call end_run
        mov dx, msg_scanned
        call print
        mov eax, ebp
        sub eax, 0x100000
        shr eax, 10
        call print_decimal
        mov dx, msg_found
        call print
        movzx eax, byte [found]
        call print_decimal
        mov dx, msg_eol
        call print
        mov al, [found]
        cmp al, 200
        jbe .code
        mov al, 200
.code:  mov ah, 0x4C
        int 0x21

; Scans CX bytes at DS:SI (0: 64 KiB), EBP their linear address, advanced past them. A run of
; bytes that name successive places of the key is kept in run (its length), run_start and
; prev (the place of its last byte). Zeros, most of the memory, are passed over by the string
; instruction.
scan:
        push es
        push ds
        pop es
        mov di, si
.next:  mov al, [es:di]
        inc di
        movzx bx, al
        mov ah, [cs:table + bx]
        test ah, ah
        jz .miss
        cmp byte [cs:run], 0
        je .fresh
        mov dl, [cs:prev]
        inc dl
        cmp ah, dl
        jne .other
        inc byte [cs:run]
        jmp .kept
.other: call end_run
.fresh: mov byte [cs:run], 1
        mov [cs:run_start], ebp
        jmp .kept
.miss:  call end_run
        test al, al
        jnz .kept
        inc ebp
        mov byte [cs:prev], 0
        dec cx
        jz .done
        mov dx, cx
        repe scasb
        je .zeros
        dec di                          ; the byte that is not 0 is looked at next
        inc cx
.zeros: sub dx, cx
        movzx edx, dx
        add ebp, edx
        test cx, cx
        jnz .next
        jmp .done
.kept:  mov [cs:prev], ah
        inc ebp
        dec cx
        jnz .next
.done:  pop es
        ret

; The run ends: a long one is reported. Keeps every register.
end_run:
        cmp byte [cs:run], MIN_RUN
        jb .short
        pushad
        push ds
        push cs
        pop ds
        inc byte [found]
        mov dx, [run_label]
        call print
        movzx eax, byte [run]
        call print_decimal
        mov dx, msg_from
        call print
        movzx eax, byte [prev]
        sub al, [run]
        inc ax
        call print_decimal
        mov dx, msg_at
        call print
        mov eax, [run_start]
        call print_hex
        mov dx, msg_colon
        call print
        call print_place
        mov dx, msg_eol
        call print
        pop ds
        popad
.short: mov byte [cs:run], 0
        ret

; Where linear address run_start lies, in words and a hexadecimal offset.
print_place:
        mov ebx, [run_start]
        cmp word [child_psp], 0
        je .env
        movzx eax, word [child_psp]
        shl eax, 4
        mov ecx, ebx
        sub ecx, eax
        jb .env
        mov dx, msg_psp
        cmp ecx, 0x100
        jb .offset
        movzx eax, word [child_paras]
        shl eax, 4
        mov dx, msg_image
        sub ecx, 0x100
        cmp ecx, eax
        jb .offset
.env:   movzx eax, word [child_env]
        shl eax, 4
        mov ecx, ebx
        sub ecx, eax
        jb .self
        movzx eax, word [env_paras]
        shl eax, 4
        mov dx, msg_env
        cmp ecx, eax
        jb .offset
.self:  xor eax, eax
        mov ax, cs
        shl eax, 4
        mov ecx, ebx
        sub ecx, eax
        jb .elsewhere
        mov dx, msg_self
        cmp ecx, stack_top
        jb .offset
.elsewhere:
        mov dx, msg_elsewhere
        jmp print
.offset:
        call print
        mov eax, ecx
        jmp print_hex

; int 21h while the program runs: at its end (AH=4Ch) its PSP, image and environment are
; noted, before DOS frees them.
dos_hook:
        cmp ah, 0x2C
        je .clock
        cmp ah, 0x4C
        jne .chain
        push ax
        push bx
        push es
        mov ah, 0x62
        pushf
        call far [cs:old21]
        mov [cs:child_psp], bx
        mov es, bx
        mov ax, [es:0x2C]
        mov [cs:child_env], ax
        dec bx
        mov es, bx
        mov bx, [es:3]
        mov [cs:child_paras], bx
        dec ax
        mov es, ax
        mov ax, [es:3]
        mov [cs:env_paras], ax
        pop es
        pop bx
        pop ax
.chain: jmp far [cs:old21]
.clock: cmp byte [cs:looked], 0
        jne .chain
        mov byte [cs:looked], 1
        pushad
        push ds
        push es
        mov ah, 0x62
        pushf
        call far [cs:old21]
        mov [cs:child_psp], bx
        mov word [cs:run_label], msg_while
        mov ds, bx
        movzx ebp, bx
        shl ebp, 4
        xor si, si
        mov cx, 0x100
        call scan
        call end_run
        mov word [cs:run_label], msg_run
        push cs
        pop ds
        mov dx, msg_looked
        call print
        pop es
        pop ds
        popad
        jmp .chain

skip_blanks:
        cmp byte [si], ' '
        jne .done
        inc si
        jmp skip_blanks
.done:  ret

; The hexadecimal digit at [si] (0-9, A-F, a-f) in AL; carry when there is none.
hex_digit:
        mov al, [si]
        sub al, '0'
        cmp al, 9
        jbe .ok
        or al, 0x20
        sub al, 'a' - '0'
        cmp al, 5
        ja .none
        add al, 10
.ok:    clc
        ret
.none:  stc
        ret

; DOS's string print of the "$"-ended text at DS:DX.
print:  mov ah, 0x09
        int 0x21
        ret

; EAX in decimal.
print_decimal:
        mov ebx, 10
        mov di, number_end
.digit: xor edx, edx
        div ebx
        add dl, '0'
        dec di
        mov [di], dl
        test eax, eax
        jnz .digit
        mov dx, di
        jmp print

; EAX in six hexadecimal digits.
print_hex:
        mov di, number_end
        mov cx, 6
.digit: mov dl, al
        and dl, 15
        add dl, '0'
        cmp dl, '9'
        jbe .put
        add dl, 'A' - '9' - 1
.put:   dec di
        mov [di], dl
        shr eax, 4
        loop .digit
        mov dx, di
        jmp print

%include "ctrlc_tick.inc"

msg_not_run:    db "KEYSCAN: the program could not be run", 13, 10, "$"
msg_ended:      db "KEYSCAN: the program ended with exit code $"
msg_run:        db "KEYSCAN: $"
msg_while:      db "KEYSCAN: while it ran, $"
msg_looked:     db "KEYSCAN: looked at the program's PSP while it ran", 13, 10, "$"
msg_from:       db " bytes of the key (from its character $"
msg_at:         db ") at $"
msg_colon:      db ": $"
msg_psp:        db "the program's PSP+$"
msg_image:      db "the program's image+$"
msg_env:        db "the program's environment+$"
msg_self:       db "KEYSCAN's own memory+$"
msg_elsewhere:  db "elsewhere$"
msg_copy_failed: db "KEYSCAN: the BIOS block copy failed", 13, 10, "$"
msg_scanned:    db "KEYSCAN: scanned the first megabyte and $"
msg_found:      db " KiB of extended memory; runs of the key found: $"
msg_eol:        db 13, 10, "$"

old21:      dd 0
saved_sp:   dw 0
key_length: dw 0
ext_top:    dd 0
child_psp:  dw 0
child_env:  dw 0
child_paras: dw 0
env_paras:  dw 0
run_start:  dd 0
run:        db 0
prev:       db 0
found:      db 0
looked:     db 0
run_label:  dw msg_run
number:     times 12 db 0
number_end: db "$"
block:      dw 0                        ; the environment: this aid's
            dw tail, 0
            dw fcb1, 0
            dw fcb2, 0
; The block copy's descriptors: source at 10h, destination at 18h, 64 KiB limits.
            align 4
gdt:        times 16 db 0
            dw 0xFFFF, 0
            db 0, 0x93, 0, 0
            dw 0xFFFF, 0
            db 0, 0x93, 0, 0
            times 16 db 0

section .bss
bss_start:
path:       resb 80
key:        resb 128
key_end:
tail:       resb 130
tail_end:
fcb1:       resb 37
fcb2:       resb 37
fcb_end:
table:      resb 256
            alignb 16
buffer:     resb 0x8000
stack:      resb 512
stack_top:
