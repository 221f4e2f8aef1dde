// KAV_PRINTF(STRING_INDEX, FIRST_TO_CHECK): marks a printf-style function so that the
// compiler checks its callers' formats. mingw-w64 checks `printf` formats by
// msvcrt's rules, which know no %zu; the Windows build formats with the C99
// printf of mingw-w64's own runtime (__USE_MINGW_ANSI_STDIO), so its formats
// are checked as GNU ones.
#pragma once

#ifdef __MINGW32__
#define KAV_PRINTF(string_index, first_to_check) \
  __attribute__((format(gnu_printf, string_index, first_to_check)))
#else
#define KAV_PRINTF(string_index, first_to_check) \
  __attribute__((format(printf, string_index, first_to_check)))
#endif
