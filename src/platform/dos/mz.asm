; The DOS .EXE header before the program's image (cmake/dos-exe): no relocations, the image
; loaded at a paragraph of DOS's choosing and entered in real mode at ENTRY.
%define FILE_BYTES (32 + IMAGE_BYTES)
        db "MZ"
        dw FILE_BYTES % 512             ; bytes in the last page
        dw (FILE_BYTES + 511) / 512     ; pages
        dw 0                            ; relocations
        dw 2                            ; header paragraphs
        dw EXTRA_PARAS                  ; memory needed beyond the image
        dw 0xFFFF                       ; memory wanted: all there is
        dw 0                            ; SS, from the image's start
        dw STACK                        ; SP
        dw 0                            ; checksum
        dw ENTRY                        ; IP
        dw 0                            ; CS, from the image's start
        dw 0x1C                         ; relocation table
        dw 0                            ; overlay
        times 32 - ($ - $$) db 0
        incbin IMAGE
