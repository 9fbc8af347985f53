// SPDX-License-Identifier: Apache-2.0
// A program that delay-loads helper.dll and imports from ws2_32.dll and oleaut32.dll by ordinal.
// It is only linked and examined, never run: the declarations need not match the real functions.
int HelperAdd(int, int);
int HelperMul(int, int);
int closesocket(unsigned);
unsigned short htons(unsigned short);
void* SysAllocString(const void*);
int NotInTheTable(void);

int main(void) {
    return HelperAdd(1, 2) + HelperMul(3, 4) + closesocket(0) + htons(1) + (SysAllocString(0) != 0) + NotInTheTable();
}
