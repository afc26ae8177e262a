; Start-up of the real-mode DOS program (QSH-86.EXE): the program is 16-bit code with 32-bit
; operations and offsets (g++ -m16), and it stays in real mode throughout.
;
; Layout (dos16.ld): the code segment (CS) holds the start-up and the code, below 64 KiB as a
; 16-bit instruction pointer needs; the linker refuses a program whose code would not fit.
; DS, ES, FS, GS and SS all hold the data segment, which starts just after the code: its first
; 64 KiB are the stack, which the 16-bit stack pointer reaches; the data lie from 64 KiB on
; (loaded just after the code and moved up here), then the heap, all reached with 32-bit
; offsets. For those the start-up raises the five segments' limits to 4 GiB ("unreal" mode):
; in protected mode for a few instructions it loads them from a 4 GiB descriptor and goes back
; to real mode, where loading a segment register sets its base alone and the limit stays. That
; holds on every 80386 and later in real mode; it is impossible in virtual-8086 mode (a memory
; manager such as EMM386 runs DOS), which the start-up refuses. A driver that switches modes
; itself may put 64 KiB limits back: the limits are raised again after every DOS call, and a
; limit fault (exception 12 or 13, in real mode on the vectors of IRQ 4 and 5) raises them and
; retries the instruction once.

%include "check386.inc"
%include "critical_error.inc"
%include "command_line.inc"

%define DATA4G 0x08

extern qsh_dos_main
extern qsh_dos_fault
extern __data_load
extern __data_start
extern __image_end
extern __stack_top

global qsh_dos_entry
global qsh_dos_386_checked
global qsh_dos_call
global qsh_dos_exit
global qsh_dos_image_base
global qsh_dos_code_segment
global qsh_dos_psp_segment
global qsh_dos_memory_top
global qsh_dos_break_flag
global qsh_dos_break_handler
global rm_stack_top

section .note.GNU-stack noalloc noexec nowrite progbits

; What the program reads: in the data segment.
section .data
        align 4
qsh_dos_image_base:     dd 0
qsh_dos_memory_top:     dd 0
qsh_dos_psp_segment:    dw 0
qsh_dos_code_segment:   dw 0
qsh_dos_break_flag:     db 0

section .stub progbits alloc exec write align=16
bits 16
qsh_dos_entry:
        ; DOS enters with DS = ES = the PSP, CS = the image's segment, SS:SP on rm_stack.
        mov ax, cs
        mov ds, ax
        mov [psp_segment], es

        JUMP_UNLESS_386 .no386
        smsw ax
        test al, 1
        jnz .v86

        xor eax, eax
        mov ax, cs
        shl eax, 4
        lea ebx, [eax + gdt]
        mov [gdtr + 2], ebx
        ; The data segment: the paragraph after the code.
        mov ebx, __data_load
        shr ebx, 4
        mov cx, cs
        add bx, cx
        mov [data_segment], bx
        call raise_limits

        ; The data, loaded just after the code (at the data segment's offset 0), up to their
        ; place at 64 KiB: backwards, as the two places may overlap.
        mov ecx, __image_end
        sub ecx, __data_start
        lea esi, [ecx - 1]
        lea edi, [ecx + __data_start - 1]
        std
        a32 rep movsb
        cld

        mov ax, [cs:psp_segment]
        mov [dword qsh_dos_psp_segment], ax
        mov ax, cs
        mov [dword qsh_dos_code_segment], ax
        movzx eax, word [cs:data_segment]
        shl eax, 4
        mov [dword qsh_dos_image_base], eax
        mov es, [cs:psp_segment]
        movzx edx, word [es:2]
        shl edx, 4
        sub edx, eax
        mov [dword qsh_dos_memory_top], edx
        push ds
        pop es
        ; The break flag's real-mode address, for the handler that runs inside DOS.
        mov eax, qsh_dos_break_flag
        mov bx, ax
        and bx, 15
        mov [cs:break_flag_at], bx
        shr eax, 4
        add ax, [cs:data_segment]
        mov [cs:break_flag_at + 2], ax

        ; Exceptions of the program's own: division (0), invalid opcode (6), limit (12, 13);
        ; Ctrl-Break from the BIOS, noted as DOS's Ctrl-C is (the program sets int 23h); and
        ; DOS's critical errors.
        push ds
        push cs
        pop ds
        mov si, hooks
.hook:  mov al, [si]
        mov ah, 0x35
        int 0x21
        mov [si + 3], bx
        mov [si + 5], es
        mov dx, [si + 1]
        mov ah, 0x25
        int 0x21
        add si, 7
        cmp si, hooks_end
        jb .hook
        pop ds
        push ds
        pop es

        mov ax, ds
        mov ss, ax
        mov esp, __stack_top
        call raise_limits
        sti
        mov eax, qsh_dos_main   ; a 32-bit call, with the program's return address
        o32 call eax
.halt:  jmp .halt

.no386: mov dx, msg_no386
        jmp .refuse
.v86:   mov dx, msg_v86
.refuse:
        mov ah, 0x09
        int 0x21
        WIPE_COMMAND_LINE [cs:psp_segment]    ; 8086 code, as the refusal may run on one
        mov ax, 0x4CFF
        int 0x21

; DS, ES, FS and GS to the data segment, and SS kept, all with 4 GiB limits; every register
; but the flags kept.
raise_limits:
        pushf
        push eax
        push bx
        mov bx, ss
        cli
        lgdt [cs:gdtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp short .pm
.pm:    mov ax, DATA4G
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        jmp short .rm
.rm:    mov ss, bx
        mov ax, [cs:data_segment]
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        pop bx
        pop eax
        popf
        ret

critical_error:
        CRITICAL_ERROR_HANDLER hooks + 7 * 5 + 3

; int 23h and int 1Bh: the break is noted, and DOS goes on with the call it was in.
qsh_dos_break_handler:
        push ds
        push bx
        lds bx, [cs:break_flag_at]
        mov byte [bx], 1
        pop bx
        pop ds
        iret

; void qsh_dos_call(Regs* regs, int vector), called with 32-bit offsets and return address:
; calls interrupt vector with the registers in regs (eax ebx ecx edx esi edi, then ds and
; es), and returns them with the flags.
qsh_dos_call:
        pushad
        mov esi, [esp + 36]
        mov eax, [esp + 40]
        mov [cs:rm_vector], al
        push word [esi + 24]
        push word [esi + 26]
        mov eax, [esi]
        mov ebx, [esi + 4]
        mov ecx, [esi + 8]
        mov edx, [esi + 12]
        mov edi, [esi + 20]
        mov esi, [esi + 16]
        pop es
        pop ds
        jmp short .int          ; the vector byte above was written: no stale prefetch
.int:   db 0xCD                 ; int
rm_vector:
        db 0x21
        pushf
        push ds
        push es
        push esi
        call raise_limits       ; also DS = ES = the data segment
        mov word [cs:last_limit_fault], 0xFFFF
        mov esi, [esp + 46]
        mov [esi], eax
        mov [esi + 4], ebx
        mov [esi + 8], ecx
        mov [esi + 12], edx
        mov [esi + 20], edi
        pop dword [esi + 16]
        pop word [esi + 26]
        pop word [esi + 24]
        pop word [esi + 28]
        popad
        o32 ret

; [[noreturn]] void qsh_dos_exit(int code): wipes every byte the program wrote (stack, data
; and heap, so no key or plain text stays in memory after it) and the command line it
; received, puts the vectors back and ends the process through DOS with the code.
qsh_dos_exit:
        cli
        mov ebx, [esp + 4]
        mov ax, cs
        mov ss, ax
        mov sp, rm_stack_top
        call raise_limits
        xor edi, edi
        mov ecx, [dword qsh_dos_memory_top]
        shr ecx, 2
        xor eax, eax
        cld
        a32 rep stosd
        WIPE_COMMAND_LINE [cs:psp_segment]
        sti
        push bx
        push cs
        pop ds
        mov si, hooks
.unhook:
        mov al, [si]
        push ds
        lds dx, [si + 3]
        mov ah, 0x25
        int 0x21
        pop ds
        add si, 7
        cmp si, hooks_end
        jb .unhook
        pop ax
        mov ah, 0x4C
        int 0x21

; Processor exceptions: the vector and the offset of the instruction that raised it go to
; qsh_dos_fault, which reports them and ends the program.
fault_0:
        push word 0
        jmp fault_common
fault_6:
        push word 6
        jmp fault_common
; 12 and 13 share their vectors with IRQ 4 and 5: the interrupt controller's in-service bit
; tells the hardware's, which go on to the handler that was there, as does a fault outside
; the program. A limit fault retries once with the limits raised; the same instruction
; faulting again is the program's fault.
limit_12:
        push word 12
        jmp limit_common
limit_13:
        push word 13
limit_common:
        push ax
        push bx
        push cx
        mov al, 0x0B            ; read the in-service register
        out 0x20, al
        in al, 0x20
        mov bx, sp
        mov cl, [ss:bx + 6]     ; 12 or 13: IRQ 4 or 5
        sub cl, 8
        shr al, cl
        test al, 1
        jnz .chain
        mov ax, cs
        cmp [ss:bx + 10], ax
        jne .chain
        mov ax, [ss:bx + 8]     ; the faulting offset
        cmp ax, [cs:last_limit_fault]
        je .again
        mov [cs:last_limit_fault], ax
        call raise_limits
        pop cx
        pop bx
        pop ax
        add sp, 2
        iret
.again: pop cx
        pop bx
        pop ax
        jmp fault_common
.chain: cmp byte [ss:bx + 6], 12
        pop cx
        pop bx
        pop ax
        lea sp, [esp + 2]       ; the flags kept for the test above
        je .irq4
        jmp far [cs:hooks + 7 * 3 + 3]
.irq4:  jmp far [cs:hooks + 7 * 2 + 3]

fault_common:
        call raise_limits
        movzx esp, sp
        movzx eax, word [esp]   ; vector
        movzx edx, word [esp + 2]
        sti
        push edx
        push eax
        mov eax, qsh_dos_fault
        o32 call eax
.halt:  jmp .halt

        align 8
gdt:    dq 0
        dw 0xFFFF, 0
        db 0, 0x92, 0x8F, 0     ; data, 4 GiB, 16-bit
gdt_end:

        align 4
gdtr:   dw gdt_end - gdt - 1
        dd 0

; The vectors taken over: number, handler, and the one that was there.
hooks:  db 0x00
        dw fault_0, 0, 0
        db 0x06
        dw fault_6, 0, 0
        db 0x0C
        dw limit_12, 0, 0
        db 0x0D
        dw limit_13, 0, 0
        db 0x1B
        dw qsh_dos_break_handler, 0, 0
        db 0x24
        dw critical_error, 0, 0
hooks_end:

        align 4
break_flag_at:          dw 0, 0
psp_segment:            dw 0
data_segment:           dw 0
last_limit_fault:       dw 0xFFFF

msg_no386:  db "This program needs an 80386 or later processor.", 13, 10, "$"
msg_v86:    db "Cannot start in virtual 8086 mode: remove the memory manager (EMM386) and try again.", 13, 10, "$"

        align 16
rm_stack:   times 512 db 0
rm_stack_top:
