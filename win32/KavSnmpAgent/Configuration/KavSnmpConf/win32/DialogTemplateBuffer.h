// Dialog template 102 as the in-memory template the system's dialog functions
// take (DLGTEMPLATE with its items), so that the system lays the dialog out
// in dialog units from its font, as it does a dialog resource.
#pragma once

#include <windows.h>

#include <vector>

#include "DialogTemplate.h"

class DialogTemplateBuffer {
 public:
  explicit DialogTemplateBuffer(const DialogTemplate& tpl);
  const DLGTEMPLATE* Template() const {
    return reinterpret_cast<const DLGTEMPLATE*>(words_.data());
  }

 private:
  void Word(WORD value) { words_.push_back(value); }
  void Dword(DWORD value);
  void Text(const char* text);
  void AlignToDword();

  std::vector<WORD> words_;
};

// The window style of a control of the given kind; `first_in_group` starts a
// group of radio buttons.
DWORD ControlStyle(ControlKind kind, bool first_in_group);
