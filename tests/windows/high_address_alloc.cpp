// The top-down allocation of high_address_test.cpp, apart from it: windows.h
// and the driver types (LONG, ULONG, DWORD) cannot meet in one file.
#include <windows.h>

#include <cstddef>

void *AllocateTopDown(std::size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
}

void FreeTopDown(void *block) { VirtualFree(block, 0, MEM_RELEASE); }
