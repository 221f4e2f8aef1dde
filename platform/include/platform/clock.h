// The host clock in calendar form.
#pragma once

#include "platform/win_types.h"

// On Windows: <windows.h> (kernel32).
#ifndef _WIN32

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

KAV_BEGIN_C

// Local time (after the TZ rules of the C library) and UTC.
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);

KAV_END_C

#endif  // _WIN32
