// The controllers' status letters in words: the firmware answers a command it
// does not carry out with one letter, which the library passes on as status
// 65 to 84 ('A' to 'T'); an administrator needs to read why.
#pragma once

#include <string>

namespace kavctl {

// "a disk named is not free (...)" for 'G'; empty for a letter the
// controllers are not known to answer.
std::string LetterMeaning(char letter);

}  // namespace kavctl
