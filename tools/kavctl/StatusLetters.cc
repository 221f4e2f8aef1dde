// The status letters' meanings; see StatusLetters.h.
#include "tools/kavctl/StatusLetters.h"

namespace kavctl {

std::string LetterMeaning(char letter) {
  switch (letter) {
    case 'A':
      return "carried out, nothing to return";
    case 'B':
      return "the request was malformed (wrong length or contents, or a data piece out of order)";
    case 'C':
      return "the request's checksum was wrong";
    case 'D':
      return "the request lacked its header, signature or magic";
    case 'F':
      return "no raid set, volume set or disk at that number";
    case 'G':
      return "a disk named is not free (a raid set member, hot spare or pass-through disk), "
             "or is not the pass-through disk the command needs";
    case 'H':
      return "the controller does not support this command";
    case 'I':
      return "the raid set(s) have not that much free capacity";
    case 'J':
      return "the raid set still holds volume sets";
    case 'K':
      return "the SNMP community is not the controller's";
    case 'L':
      return "no raid set or volume set number is free (the controller holds 16)";
    case 'T':
      return "a number past the end (raid set, volume set, disk, unit, page or block)";
    default:
      return "";
  }
}

}  // namespace kavctl
