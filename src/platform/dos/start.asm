; Start-up of the DOS programs: from real mode to flat 32-bit protected mode by a raw switch,
; DOS called back in real mode for each service, and back to real mode for the end.
;
; The image is linked at offset 0 and loaded by DOS at a paragraph B; every segment of the
; program has base B, so the program's addresses are offsets into its own image, and any of them
; below 64 KiB of the image's start also reads from real mode with segment B / 16.
; Interrupts stay off in protected mode: the switch is raw, with no interrupt reflection, so the
; clock and the keyboard run only while DOS is called.

%include "check386.inc"
%include "critical_error.inc"
%include "command_line.inc"

%define CODE32 0x08
%define DATA32 0x10
%define CODE16 0x18
%define DATA16 0x20

extern qsh_dos_main
extern qsh_dos_fault
extern __wipe_start

global qsh_dos_entry
global qsh_dos_386_checked
global qsh_dos_call
global qsh_dos_exit
global qsh_dos_image_base
global qsh_dos_psp_segment
global qsh_dos_code_segment
global qsh_dos_memory_top
global qsh_dos_break_flag
global qsh_dos_break_handler

; From flat protected mode back to real mode, on the real-mode stack and interrupt table:
; the segment registers first take 64 KiB real-mode limits (DATA16), then CR0's PE bit goes,
; and a far return reloads CS with the program's own segment. Ends in 16-bit code.
%macro TO_REAL_MODE 0
        jmp CODE16:%%to16
bits 16
%%to16: mov ax, DATA16
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov esp, rm_stack_top
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        push word [image_segment]
        push word %%rm
        retf
%%rm:   mov ax, cs
        mov ds, ax
        mov ss, ax
        mov esp, rm_stack_top
        lidt [rm_idtr]
%endmacro

section .note.GNU-stack noalloc noexec nowrite progbits
section .stub progbits alloc exec write align=16

bits 16
qsh_dos_entry:
        ; DOS enters with DS = ES = the PSP, CS = the image's segment.
        mov ax, cs
        mov ds, ax
        mov [qsh_dos_psp_segment], es
        mov [image_segment], ax

        JUMP_UNLESS_386 .no386
%ifdef QSH_NEEDS_486
        ; A 386 keeps the alignment-check flag (EFLAGS bit 18) clear.
        pushfd
        pop eax
        mov ecx, eax
        xor eax, 0x40000
        push eax
        popfd
        pushfd
        pop eax
        push ecx
        popfd
        cmp eax, ecx
        je .no486
%endif

        ; In virtual-8086 mode (a memory manager runs DOS) no raw switch is possible.
        smsw ax
        test al, 1
        jnz .v86

        ; The segments' base: the image's linear address.
        movzx eax, word [image_segment]
        shl eax, 4
        mov [qsh_dos_image_base], eax
        mov ebx, eax
        mov si, gdt + 8
        mov cx, 4
.base:  mov [si + 2], bx
        ror ebx, 16
        mov [si + 4], bl
        mov [si + 7], bh
        ror ebx, 16
        add si, 8
        loop .base
        lea ebx, [eax + gdt]
        mov [gdtr + 2], ebx
        lea ebx, [eax + idt]
        mov [pm_idtr + 2], ebx

        ; The program owns the memory from its image to the end of the block DOS gave it.
        mov es, [qsh_dos_psp_segment]
        movzx edx, word [es:2]
        shl edx, 4
        sub edx, eax
        mov [qsh_dos_memory_top], edx

        ; Ctrl-Break from the BIOS: noted, as DOS's Ctrl-C is (the program sets int 23h).
        mov ax, 0x351B
        int 0x21
        mov [old_1b], bx
        mov [old_1b + 2], es
        mov ax, 0x251B
        mov dx, qsh_dos_break_handler
        int 0x21
        ; DOS's critical errors: an Abort is made Fail (critical_error.inc). DOS puts the
        ; vector back at the end.
        mov ax, 0x3524
        int 0x21
        mov [old_24], bx
        mov [old_24 + 2], es
        mov ax, 0x2524
        mov dx, critical_error
        int 0x21

        cli
        lgdt [gdtr]
        lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword CODE32:pm_start

.no386: mov dx, msg_no386
        jmp .refuse
%ifdef QSH_NEEDS_486
.no486: mov dx, msg_no486
        jmp .refuse
%endif
.v86:   mov dx, msg_v86
.refuse:
        mov ah, 0x09
        int 0x21
        WIPE_COMMAND_LINE [cs:qsh_dos_psp_segment]    ; 8086 code, as the refusal may run on one
        mov ax, 0x4CFF
        int 0x21

; int 23h and int 1Bh: the break is noted, and DOS goes on with the call it was in.
qsh_dos_break_handler:
        mov byte [cs:qsh_dos_break_flag], 1
        iret

critical_error:
        CRITICAL_ERROR_HANDLER old_24

bits 32
pm_start:
        mov ax, DATA32
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov esp, [qsh_dos_memory_top]
        and esp, ~15
        call qsh_dos_main
.halt:  jmp .halt

; void qsh_dos_call(DosRegs* regs, int vector): calls interrupt vector in real mode with the
; registers in regs (eax ebx ecx edx esi edi, then the real-mode ds and es), and returns them
; with the flags.
qsh_dos_call:
        pushad
        mov esi, [esp + 36]
        mov eax, [esp + 40]
        mov [rm_vector], al
        mov edi, rm_regs
        mov ecx, 8
        cld
        rep movsd
        mov [pm_esp], esp
        TO_REAL_MODE
        mov es, [rm_regs + 26]
        mov eax, [rm_regs]
        mov ebx, [rm_regs + 4]
        mov ecx, [rm_regs + 8]
        mov edx, [rm_regs + 12]
        mov esi, [rm_regs + 16]
        mov edi, [rm_regs + 20]
        push word [rm_regs + 24]
        pop ds
        sti
        db 0xCD                 ; int
rm_vector:
        db 0x21
        cli
        mov [cs:rm_regs], eax
        mov [cs:rm_regs + 4], ebx
        mov [cs:rm_regs + 8], ecx
        mov [cs:rm_regs + 12], edx
        mov [cs:rm_regs + 16], esi
        mov [cs:rm_regs + 20], edi
        mov [cs:rm_regs + 24], ds
        mov [cs:rm_regs + 26], es
        pushf
        pop word [cs:rm_regs + 28]
        mov ax, cs
        mov ds, ax
        lgdt [gdtr]
        lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword CODE32:.back
bits 32
.back:  mov ax, DATA32
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov esp, [pm_esp]
        mov edi, [esp + 36]
        mov esi, rm_regs
        mov ecx, 8
        cld
        rep movsd
        popad
        ret

; [[noreturn]] void qsh_dos_exit(int code): wipes every byte the program wrote (data, heap and
; stack, so no key or plain text stays in memory after it) and the command line it received,
; puts Ctrl-Break back and ends the process through DOS with the code.
qsh_dos_exit:
        mov ebx, [esp + 4]
        mov edi, __wipe_start
        mov ecx, [qsh_dos_memory_top]
        sub ecx, edi
        shr ecx, 2
        xor eax, eax
        cld
        rep stosd
        TO_REAL_MODE
        WIPE_COMMAND_LINE [qsh_dos_psp_segment]
        sti
        push ds
        push bx
        lds dx, [old_1b]
        mov ax, 0x251B
        int 0x21
        pop bx
        pop ds
        mov al, bl
        mov ah, 0x4C
        int 0x21

bits 32
; Processor exceptions: the vector and the address of the instruction that raised it go to
; qsh_dos_fault, which reports them and ends the program.
%macro FAULT 1
fault_%1:
%if %1 = 8 || (%1 >= 10 && %1 <= 14) || %1 = 17
        add esp, 4              ; the error code
%endif
        push dword %1
        jmp fault_common
%endmacro
%assign v 0
%rep 32
FAULT v
%assign v v + 1
%endrep
; It runs on the program's own stack, below the frames a run-time error goes back to.
fault_common:
        mov eax, [esp]          ; vector
        mov edx, [esp + 4]      ; the faulting instruction
        push edx
        push eax
        call qsh_dos_fault
.halt:  jmp .halt

        align 8
gdt:    dq 0
        dw 0xFFFF, 0
        db 0, 0x9A, 0xCF, 0     ; 32-bit code, 4 GiB
        dw 0xFFFF, 0
        db 0, 0x92, 0xCF, 0     ; 32-bit data, 4 GiB
        dw 0xFFFF, 0
        db 0, 0x9A, 0x00, 0     ; 16-bit code, 64 KiB, for the way back to real mode
        dw 0xFFFF, 0
        db 0, 0x92, 0x00, 0     ; 16-bit data, 64 KiB
gdt_end:

        align 8
idt:
%assign v 0
%rep 32
        dw fault_ %+ v, CODE32
        db 0, 0x8E
        dw 0
%assign v v + 1
%endrep
idt_end:

        align 4
gdtr:   dw gdt_end - gdt - 1
        dd 0
        align 4
pm_idtr:
        dw idt_end - idt - 1
        dd 0
        align 4
rm_idtr:
        dw 0x3FF
        dd 0

        align 4
qsh_dos_image_base:     dd 0
qsh_dos_memory_top:     dd 0
pm_esp:                 dd 0
old_1b:                 dd 0
old_24:                 dd 0
rm_regs:                times 8 dd 0
qsh_dos_psp_segment:    dw 0
qsh_dos_code_segment:
image_segment:          dw 0
qsh_dos_break_flag:     db 0

msg_no386:  db "This program needs an 80386 or later processor.", 13, 10, "$"
%ifdef QSH_NEEDS_486
msg_no486:  db "This program needs an 80486 or later processor.", 13, 10, "$"
%endif
msg_v86:    db "Cannot start in virtual 8086 mode: remove the memory manager (EMM386) and try again.", 13, 10, "$"

        align 16
rm_stack:   times 2048 db 0
rm_stack_top:
