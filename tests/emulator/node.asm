; A TriBBS node's file work, as a DOS program for the emulator tests: it
; opens a BBS file, takes INT 21h 5Ch record locks, reads, changes, writes
; and commits (INT 21h 68h), and reports in small files on its drive.
;
; Assembled per case (nasm -f bin -o NODE.COM node.asm) with:
;   -DMODE=n     1 add: open FILE read-write deny-none once, then until
;                  STOP.OUT exists: lock [REC, REC+RLEN), read the counter
;                  of WIDTH bytes at FIELD, add 1, write it back, commit,
;                  unlock, rest a millisecond; READY.OUT is made once the
;                  file is open, and
;                  COUNT.OUT gets the number of additions (4 bytes) at the
;                  end; with NUMS=1 each new value goes to NUMS.OUT too
;                2 hold a lock: lock the range, make HELD.OUT, wait for
;                  GO.OUT, read the counter into VALUE.OUT, unlock
;                3 hold an open: open FILE with SHARE (INT 21h 3Dh's AL),
;                  make HELD.OUT (or FAIL.OUT with the error when the open
;                  is refused), wait for GO.OUT, read the counter into
;                  VALUE.OUT, close
;                4 try a lock once: make READY.OUT, wait for GO.OUT, try;
;                  RESULT.OUT gets 0 or the DOS error
;                5 try an open once with SHARE: make READY.OUT, wait for
;                  GO.OUT, try; RESULT.OUT gets 0 or the DOS error
;   -DFILE='...' the DOS path, -DREC, -DRLEN, -DFIELD, -DWIDTH, -DSHARE, -DNUMS
        org 100h

%ifndef NUMS
%define NUMS 0
%endif
%ifndef SHARE
%define SHARE 42h
%endif

start:
%if MODE == 5
        mov dx, ready_name
        xor cx, cx
        call report
        call wait_go
%endif
        mov ax, 3D42h                   ; read-write, deny none
%if MODE == 3 || MODE == 5
        mov al, SHARE
%endif
        mov dx, fname
        int 21h
%if MODE == 5
        jc .refused
        xor ax, ax
.refused:
        mov [word_out], ax
        mov dx, result_name
        mov cx, 2
        call report
        jmp finish
%elif MODE == 3
        jnc .opened
        mov [word_out], ax
        mov dx, fail_name
        mov cx, 2
        call report
        jmp finish
.opened:
        mov [handle], ax
        mov dx, held_name
        xor cx, cx
        call report
        call wait_go
        call read_counter
        mov dx, value_name
        mov cx, 4
        call report_counter
        mov bx, [handle]
        mov ah, 3Eh
        int 21h
        jmp finish
%else
        jc finish                       ; the case's tree is wrong: no report
        mov [handle], ax
%endif

%if MODE == 4
        mov dx, ready_name
        xor cx, cx
        call report
        call wait_go
        call lock_once
        jc .denied
        call unlock
        xor ax, ax
.denied:
        mov [word_out], ax
        mov dx, result_name
        mov cx, 2
        call report
        jmp finish
%endif

%if MODE == 2
        call lock_wait
        mov dx, held_name
        xor cx, cx
        call report
        call wait_go
        call read_counter
        mov dx, value_name
        mov cx, 4
        call report_counter
        call unlock
        jmp finish
%endif

%if MODE == 1
  %if NUMS
        mov ah, 3Ch
        xor cx, cx
        mov dx, nums_name
        int 21h
        mov [nums_handle], ax
  %endif
        mov dx, ready_name
        xor cx, cx
        call report
.again:
        test word [count], 15           ; look for STOP.OUT now and then
        jnz .add
        mov ax, 3D40h
        mov dx, stop_name
        int 21h
        jc .add
        mov bx, ax
        mov ah, 3Eh
        int 21h
        jmp .done
.add:
        call lock_wait
        call read_counter
        add word [counter], 1
        adc word [counter + 2], 0
        call write_counter
        mov bx, [handle]
        mov ah, 68h                     ; commit: onto the host file now
        int 21h
        call unlock
  %if NUMS
        mov bx, [nums_handle]
        mov ah, 40h
        mov cx, 4
        mov dx, counter
        int 21h
  %endif
        add word [count], 1
        adc word [count + 2], 0
        mov ah, 86h                     ; a millisecond's rest, as a node
        xor cx, cx                      ; between its updates has
        mov dx, 1000
        int 15h
        jmp .again
.done:
  %if NUMS
        mov bx, [nums_handle]
        mov ah, 3Eh
        int 21h
  %endif
        mov ax, [count]
        mov [counter], ax
        mov ax, [count + 2]
        mov [counter + 2], ax
        mov dx, count_name
        mov cx, 4
        call report_counter
%endif

finish:
        mov ax, 4C00h
        int 21h

; Locks the range, trying until it comes.
lock_wait:
        call lock_once
        jc lock_wait
        ret

; One try: CF set and AX the error when refused.
lock_once:
        mov ax, 5C00h
        jmp lock_call
unlock:
        mov ax, 5C01h
lock_call:
        mov bx, [handle]
        mov cx, (REC >> 16)
        mov dx, (REC & 0FFFFh)
        mov si, (RLEN >> 16)
        mov di, (RLEN & 0FFFFh)
        int 21h
        ret

seek_field:
        mov ax, 4200h
        mov bx, [handle]
        mov cx, (FIELD >> 16)
        mov dx, (FIELD & 0FFFFh)
        int 21h
        ret

read_counter:
        mov word [counter + 2], 0
        call seek_field
        mov ah, 3Fh
        mov cx, WIDTH
        mov dx, counter
        int 21h
        ret

write_counter:
        call seek_field
        mov ah, 40h
        mov cx, WIDTH
        mov dx, counter
        int 21h
        ret

; Waits until GO.OUT exists.
wait_go:
        mov ax, 3D40h
        mov dx, go_name
        int 21h
        jc wait_go
        mov bx, ax
        mov ah, 3Eh
        int 21h
        ret

; Makes the file named at DX holding CX bytes of word_out.
report:
        mov si, word_out
        jmp report_bytes
report_counter:
        mov si, counter
report_bytes:
        push cx
        mov ah, 3Ch
        xor cx, cx
        int 21h
        pop cx
        jc .none
        mov bx, ax
        mov dx, si
        mov ah, 40h
        int 21h
        mov ah, 3Eh
        int 21h
.none:
        ret

fname       db FILE, 0
ready_name  db "READY.OUT", 0
stop_name   db "STOP.OUT", 0
count_name  db "COUNT.OUT", 0
nums_name   db "NUMS.OUT", 0
held_name   db "HELD.OUT", 0
go_name     db "GO.OUT", 0
value_name  db "VALUE.OUT", 0
result_name db "RESULT.OUT", 0
fail_name   db "FAIL.OUT", 0
handle      dw 0
nums_handle dw 0
word_out    dw 0
count       dd 0
counter     dd 0
