// SPDX-License-Identifier: BSD-3-Clause
// A known offender for the valgrind check's own test: a register-to-register
// vmovq in its VEX 66 0F D6 encoding (vmovq %xmm1, %xmm2), written as bytes
// so that no assembler's choice of encoding decides it. Never run.
__attribute__((noinline, used)) void OffenderVmovq() { __asm__ volatile(".byte 0xc5, 0xf9, 0xd6, 0xca" ::: "xmm2"); }
