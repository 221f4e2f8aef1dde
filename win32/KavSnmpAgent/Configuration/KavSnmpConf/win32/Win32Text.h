// Control and message texts between the tool's bytes and the system's UTF-16.
#pragma once

#include <string>

// UTF-8 when the bytes are UTF-8; otherwise each byte as its Latin-1 letter,
// so an older file's text shows as written instead of as replacement marks.
std::wstring WideFromBytes(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
