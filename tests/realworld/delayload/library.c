// SPDX-License-Identifier: Apache-2.0
// A DLL that delay-loads helper.dll and ws2_32.dll, by name and by ordinal.
int HelperAdd(int, int);
int HelperMul(int, int);
int closesocket(unsigned);

__declspec(dllexport) int LibraryEntry(int value) { return HelperAdd(value, 1) + HelperMul(value, 2) + closesocket(0); }
