// The library status codes' texts; see KavStatusText.h. One row per code of
// KavStatus.h.
#include "library/commands/KavStatusText.h"

#include "library/commands/KavStatus.h"

namespace {

struct StatusText {
  int status;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {KAV_OK, "success"},
    {KAV_UNKNOWN_SUBSYSTEM, "the subsystem is neither a RAID nor a JBOD subsystem"},
    {KAV_BAD_FRAME, "the controller's reply was not understood"},
    {KAV_ANSWER_REFUSED, "the controller's SNMP engine has no answer for that object"},
    {KAV_TRANSPORT_FAILED, "the device connection failed"},
    {KAV_READ_FAILED, "the controller's reply could not be read"},
    {KAV_INVALID_ARGUMENT, "invalid argument"},
    {KAV_FILE_ERROR, "the file cannot be examined or opened"},
    {KAV_STATUS_M, "the controller answered with status letter 'M'"},
    {KAV_NO_RECEIVE_BUFFER, "no memory for the reply"},
    {KAV_NO_REPLY_BUFFER, "no memory for the reply"},
    {KAV_REPLY_TOO_LARGE, "the reply is larger than expected"},
    {KAV_NO_TRANSPORT, "no connection to the controller"},
    {KAV_EMPTY_RECORD, "no such raid set, volume set or device"},
    {KAV_WRITE_TIMEOUT, "the request could not be sent in time"},
    {KAV_REPLY_TIMEOUT, "the controller did not answer in time"},
    {KAV_TRANSPORT_RESULT_9, "the device connection failed"},
    {KAV_TRANSPORT_OTHER, "the device connection failed"},
    {KAV_NOT_AVAILABLE, "not available on this controller"},
};

constexpr int kFirstLetterStatus = 'B';  // 66
constexpr int kLastLetterStatus = 'T';   // 84

}  // namespace

std::string KavStatusText(int status) {
  for (const StatusText& row : kStatusTexts) {
    if (row.status == status) return row.text;
  }
  if (status >= kFirstLetterStatus && status <= kLastLetterStatus) {
    return std::string("the controller refused the command (status letter '") +
           static_cast<char>(status) + "')";
  }
  return "unknown status";
}
