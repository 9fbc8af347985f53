// SPDX-License-Identifier: Apache-2.0
// Functions whose addresses are taken, so that the linker's Control Flow Guard table lists them.
int first(int x) { return x + 1; }
int second(int x) { return x * 2; }
int (*volatile table[2])(int) = {first, second};
int start(void) { return table[0](1) + table[1](2); }
