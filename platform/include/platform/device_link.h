// The test device link of the Windows build: the SCSI port devices of a test
// agent are a simulated controller's TCP endpoints instead of the miniport
// driver, so the agent can be tried under Wine against kavsim.
//
// Only consumers built with KAV_DEVICE_TEST_LINK (the test-link agent DLL
// and what it is made of; never the release DLL) see this header, through
// win_types.h. Their CreateFileA, DeviceIoControl and CloseHandle become the
// functions below:
// - CreateFileA on "\\.\ScsiN:" (any letter case, the colon optional)
//   connects to 127.0.0.1:(KAV_DEVICE_TCP_BASE + N); a refused connection or
//   an unset base fails with ERROR_FILE_NOT_FOUND, like a missing device.
//   Any other path goes to kernel32.
// - DeviceIoControl on such a handle is one request and one answer of the
//   device wire (device_wire.h), with the Linux link's rules: the time-out
//   KAV_DEVICE_TIMEOUT_MS (default 5000 ms), ERROR_SEM_TIMEOUT or
//   ERROR_GEN_FAILURE when the peer is silent, closes or answers garbage, and
//   then the connection is dropped and the next call connects again; calls
//   on one handle are serialised; overlapped I/O fails
//   (ERROR_INVALID_PARAMETER).
// - CloseHandle closes the connection; other handles go to kernel32.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

HANDLE KavLinkCreateFileA(LPCSTR path, DWORD access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES attributes, DWORD creation, DWORD flags,
                          HANDLE template_file);
BOOL KavLinkDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                            DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped);
BOOL KavLinkCloseHandle(HANDLE handle);

#ifdef __cplusplus
}
#endif

#define CreateFileA KavLinkCreateFileA
#define DeviceIoControl KavLinkDeviceIoControl
#define CloseHandle KavLinkCloseHandle
