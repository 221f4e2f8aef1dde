// CDebug: the agent's trace sink. Every step of the agent emits a printf-style
// line ending in "\r\n". By default the lines go nowhere; when the environment
// variable KAV_AGENT_TRACE names a file at load time, they are appended to it
// (one whole line per write, from either thread), so a log can be captured.
#pragma once

#include <cstdio>

#include "platform/printf_format.h"
#include "platform/thread_annotations.h"

class CDebug {
 public:
  CDebug();
  virtual ~CDebug();
  CDebug(const CDebug&) = delete;
  CDebug& operator=(const CDebug&) = delete;

  void Trace(const char* format, ...) KAV_PRINTF(2, 3) EXCLUDES(m_Lock);

 private:
  // Held around each line's write, so lines from several threads never mix.
  kav::Mutex m_Lock;
  // Opened by the constructor and closed by the destructor; written only
  // with m_Lock held.
  FILE* m_pFile PT_GUARDED_BY(m_Lock) = nullptr;
};
