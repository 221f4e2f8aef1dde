# The Windows build, with the mingw-w64 toolchain: the platform's Windows half
# (a static library: one DLL only is delivered), the controller library, the
# agent KavSnmpAgent.dll and the Windows test programs. The runtime is linked
# in statically (toolchain file), so the DLL needs only Windows' own DLLs.
#
# KAV_WINDOWS_TEST_LINK adds a second agent, test-link/KavSnmpAgent.dll, whose
# SCSI port devices are kavsim's TCP endpoints (platform/device_link.h), for
# the tests under Wine; the release DLL never carries it.
option(KAV_WINDOWS_TEST_LINK "Also build the test agent DLL that reaches kavsim over TCP" OFF)
# The name endings of each deliverable's builds besides the release one ("").
set(KAV_WINDOWS_EXTRA_VARIANTS "")
if(KAV_WINDOWS_TEST_LINK)
  list(APPEND KAV_WINDOWS_EXTRA_VARIANTS _testlink)
endif()

# Windows 7 and later; the headers then declare what the platform uses.
add_compile_definitions(_WIN32_WINNT=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)
# The C99 printf family of mingw-w64's own runtime (linked in), so that the
# trace's %zu and %lld mean what they mean on Linux; msvcrt's does not know %z.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
find_package(Threads REQUIRED)
enable_testing()

add_subdirectory(platform)
add_subdirectory(library)
add_subdirectory(win32)
add_subdirectory(win32/KavSnmpAgent/Configuration/KavSnmpConf/win32)
add_subdirectory(tests/windows)
