# zarn_checked_call(routine, args, count): calls a module routine
# the way the panel host does (stdcall: arguments pushed right to left, the
# routine removes them) and records what the routine left behind, so the host
# can check it kept the rules: ESP where it was before the arguments were
# pushed, EBX/ESI/EDI/EBP as they were (set to marker values before the call),
# the direction flag clear, the x87 stack holding exactly the routine's one
# result (popped here into the record) or nothing, and the x87 control word.
# How many values the x87 stack holds is read from the tag word, not from
# TOP: eight values wrap TOP round to where none left it.
# Whatever the routine did to the stack, the thunk returns on its own frame.
#
# Before the call it sets what the host chose for it (zarn_call_setup): the
# x87 control word, with no exception flag pending, and the stack placed so
# that ESP at the routine's first instruction is 4*alignment modulo 16. After
# it, the host's own control word is back, whatever the routine left.
#
# Record layout (zarn_call_record): +0 eax, +4 edx, +8 ESP expected, +12 ESP
# after, +16 ebx, +20 esi, +24 edi, +28 ebp, +32 eflags, +36 x87 status word,
# +38 x87 control word, +40 the popped double, +48 x87 tag word.
# Setup layout (zarn_call_setup): +0 alignment (0 to 3), +4 x87 control word.
  .text
  .globl _zarn_checked_call
_zarn_checked_call:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl %ebp, zarn_saved_ebp
  fnstcw zarn_host_control_word
  # E = a 16-byte boundary below, plus (4*count + 4 + 4*alignment) mod 16:
  # after count arguments and the return address, ESP = 4*alignment mod 16.
  movl 16(%ebp), %ecx
  movl _zarn_call_setup+0, %eax
  leal 4(,%ecx,4), %edx
  leal (%edx,%eax,4), %edx
  andl $15, %edx
  movl %esp, %eax
  andl $-16, %eax
  subl $16, %eax
  addl %edx, %eax
  movl %eax, %esp
  movl %esp, _zarn_call_record+8
  movl 12(%ebp), %edx
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%edx,%ecx,4)
  jmp 1b
2:
  fnclex
  fldcw _zarn_call_setup+4
  movl 8(%ebp), %eax
  movl $0xBEEF0B0B, %ebx
  movl $0xBEEF0505, %esi
  movl $0xBEEF0D0D, %edi
  movl $0xBEEF0B0F, %ebp
  call *%eax
  movl %eax, _zarn_call_record+0
  movl %edx, _zarn_call_record+4
  movl %esp, _zarn_call_record+12
  movl %ebx, _zarn_call_record+16
  movl %esi, _zarn_call_record+20
  movl %edi, _zarn_call_record+24
  movl %ebp, _zarn_call_record+28
  pushfl
  popl _zarn_call_record+32
  fnstsw _zarn_call_record+36
  fnstcw _zarn_call_record+38
  # The whole x87 environment, for its tag word (two bits a register, 11
  # empty); storing it also masks every x87 exception, so what follows
  # raises none.
  fnstenv zarn_x87_environment
  movw zarn_x87_environment+8, %ax
  movw %ax, _zarn_call_record+48
  movl zarn_saved_ebp, %ebp
  cld
  # Pop ST(0) into the record when it holds a value (fxam: C3 C2 C0 = 1 0 1
  # for an empty register); the host reads it only when it is the one value.
  fxam
  fnstsw %ax
  andw $0x4500, %ax
  cmpw $0x4100, %ax
  je 3f
  fstpl _zarn_call_record+40
3:
  # The host's own code runs on an empty x87 stack under its own word.
  fninit
  fldcw zarn_host_control_word
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret

  .data
  .balign 4
zarn_saved_ebp:
  .long 0
zarn_host_control_word:
  .word 0
  .balign 4
zarn_x87_environment:
  .space 28
