// Integer vocabulary shared by the module and the platform layers.
#pragma once
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int CORVANE_BOOL;

#define HOST_API __attribute__((visibility("default")))
#define HOST_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
