; KavorRaidSnmpSetup.nsi: the Windows installer of the RAID controllers' SNMP
; agent. Installs KavSnmpAgent.dll and the tray tool KavSnmpConf.exe into
; <program files>\KVADM\SNMP, writes the settings file there when there is
; none, registers the agent with the Windows SNMP service, starts the tray tool
; at every login, and writes the uninstaller that takes all of it away again.
;
; Built by packaging/windows/build-installer.sh (`make windows-installer`):
;   makensis -DKAV_BIN=<folder with both programs> -DKAV_OUT=<setup.exe>
;            -DKAV_VERSION=<x.y> KavorRaidSnmpSetup.nsi
; A 64-bit installer (the agent is a 64-bit DLL loaded by the 64-bit service),
; so it sees the 64-bit registry and program files folder.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef KAV_BIN
  !define KAV_BIN "${__FILEDIR__}/../../build-windows/bin"
!endif
!ifndef KAV_OUT
  !define KAV_OUT "${__FILEDIR__}/../../build-windows/KavorRaidSnmpSetup.exe"
!endif
!ifndef KAV_VERSION
  !error "KAV_VERSION is not defined (-DKAV_VERSION=x.y; build-installer.sh passes the project's)"
!endif
; The installer ships the programs of the build and nothing in their place.
!if ! /FileExists "${KAV_BIN}/KavSnmpAgent.dll"
  !error "${KAV_BIN}/KavSnmpAgent.dll is missing: build the agent first (make windows)"
!endif
!if ! /FileExists "${KAV_BIN}/KavSnmpConf.exe"
  !error "${KAV_BIN}/KavSnmpConf.exe is missing: the tray tool is not built for Windows yet (make windows)"
!endif

!include LogicLib.nsh
!include FileFunc.nsh

; The agent reads its settings file from <program files>\KVADM\SNMP\KavSnmp.ini,
; so the folder is fixed: no folder page, and /D= is not honoured.
!define KAV_FOLDER "$PROGRAMFILES64\KVADM\SNMP"
!define KAV_AGENT_KEY "SOFTWARE\KVADM\KavSnmpAgent\CurrentVersion"
!define KAV_SNMP_KEY "SYSTEM\CurrentControlSet\Services\SNMP"
!define KAV_EXTENSION_AGENTS "${KAV_SNMP_KEY}\Parameters\ExtensionAgents"
!define KAV_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define KAV_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KavorRaidSnmp"
; The settings file's last write time when this installer wrote it: the
; uninstaller removes the file only while it is still the one written here.
!define KAV_SETTINGS_WRITTEN "KavSettingsFileWritten"

Name "Kavor RAID SNMP agent ${KAV_VERSION}"
OutFile "${KAV_OUT}"
RequestExecutionLevel admin
InstallDir "${KAV_FOLDER}"
ShowInstDetails show
ShowUninstDetails show

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; 1 when this run stopped the SNMP service, which it then starts again.
Var SnmpStopped

; Refuses to run without an administrator's rights, silently too (exit code 2).
!macro KAV_REQUIRE_ADMIN
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "Installing the Kavor RAID SNMP agent needs an administrator's rights." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

; The SNMP service keeps the agent's DLL loaded while it runs: it is stopped
; while the DLL is replaced or removed, and started again afterwards.
!macro KAV_SNMP_SERVICE_FUNCTIONS PREFIX
  Function ${PREFIX}StopSnmpService
    StrCpy $SnmpStopped 0
    ReadRegStr $0 HKLM "${KAV_SNMP_KEY}" "ImagePath"
    ${If} $0 == ""
      DetailPrint "The SNMP service is not installed; it loads the agent once it is (Windows feature SNMP Service)."
      Return
    ${EndIf}
    nsExec::ExecToLog '"$SYSDIR\net.exe" stop SNMP'
    Pop $0
    ${If} $0 == 0
      StrCpy $SnmpStopped 1
    ${EndIf}
  FunctionEnd

  Function ${PREFIX}StartSnmpService
    ${If} $SnmpStopped == 1
      nsExec::ExecToLog '"$SYSDIR\net.exe" start SNMP'
      Pop $0
      ${If} $0 != 0
        DetailPrint "The SNMP service did not start again (net start SNMP: $0)."
      ${EndIf}
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro KAV_SNMP_SERVICE_FUNCTIONS ""
!insertmacro KAV_SNMP_SERVICE_FUNCTIONS "un."

Function .onInit
  SetRegView 64
  !insertmacro KAV_REQUIRE_ADMIN
  StrCpy $INSTDIR "${KAV_FOLDER}"
FunctionEnd

Section "Agent and tray tool"
  SetShellVarContext all
  Call StopSnmpService

  SetOutPath "$INSTDIR"
  File "${KAV_BIN}/KavSnmpAgent.dll"
  File "${KAV_BIN}/KavSnmpConf.exe"

  ; A settings file that is there, the user's or an earlier installation's, is
  ; never replaced.
  ${If} ${FileExists} "$INSTDIR\KavSnmp.ini"
    DetailPrint "Kept the settings file $INSTDIR\KavSnmp.ini"
  ${Else}
    File "${__FILEDIR__}/KavSnmp.ini"
    GetFileTime "$INSTDIR\KavSnmp.ini" $0 $1
    WriteRegStr HKLM "${KAV_UNINSTALL_KEY}" "${KAV_SETTINGS_WRITTEN}" "$0 $1"
  ${EndIf}

  ; The SNMP service loads every agent that a value of ExtensionAgents names
  ; the key of; the key's Pathname is the DLL.
  WriteRegExpandStr HKLM "${KAV_AGENT_KEY}" "Pathname" "$INSTDIR\KavSnmpAgent.dll"
  WriteRegStr HKLM "${KAV_EXTENSION_AGENTS}" "KavSnmpAgent" "${KAV_AGENT_KEY}"
  WriteRegStr HKLM "${KAV_RUN_KEY}" "KavSnmpConf" '"$INSTDIR\KavSnmpConf.exe"'

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${KAV_UNINSTALL_KEY}" "DisplayName" "Kavor RAID SNMP agent"
  WriteRegStr HKLM "${KAV_UNINSTALL_KEY}" "DisplayVersion" "${KAV_VERSION}"
  WriteRegStr HKLM "${KAV_UNINSTALL_KEY}" "Publisher" "KVADM"
  WriteRegStr HKLM "${KAV_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${KAV_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\KavSnmpConf.exe"
  WriteRegStr HKLM "${KAV_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${KAV_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${KAV_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KAV_UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${KAV_UNINSTALL_KEY}" "EstimatedSize" $0

  Call StartSnmpService
SectionEnd

Function un.onInit
  SetRegView 64
  !insertmacro KAV_REQUIRE_ADMIN
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Call un.StopSnmpService

  DeleteRegValue HKLM "${KAV_EXTENSION_AGENTS}" "KavSnmpAgent"
  DeleteRegKey HKLM "SOFTWARE\KVADM\KavSnmpAgent"
  DeleteRegKey /ifempty HKLM "SOFTWARE\KVADM"
  ; Without the SNMP service the installer made its ExtensionAgents key; the
  ; service's own keys are left alone.
  ReadRegStr $0 HKLM "${KAV_SNMP_KEY}" "ImagePath"
  ${If} $0 == ""
    DeleteRegKey /ifempty HKLM "${KAV_EXTENSION_AGENTS}"
    DeleteRegKey /ifempty HKLM "${KAV_SNMP_KEY}\Parameters"
    DeleteRegKey /ifempty HKLM "${KAV_SNMP_KEY}"
  ${EndIf}
  DeleteRegValue HKLM "${KAV_RUN_KEY}" "KavSnmpConf"

  ; A running tray tool holds its file until the next restart.
  Delete /REBOOTOK "$INSTDIR\KavSnmpAgent.dll"
  Delete /REBOOTOK "$INSTDIR\KavSnmpConf.exe"

  ; The settings file goes only while it is the one the installer wrote; a
  ; file the user changed, or one that was there before, stays for the next
  ; installation.
  ${If} ${FileExists} "$INSTDIR\KavSnmp.ini"
    ReadRegStr $0 HKLM "${KAV_UNINSTALL_KEY}" "${KAV_SETTINGS_WRITTEN}"
    GetFileTime "$INSTDIR\KavSnmp.ini" $1 $2
    ${If} $0 != ""
    ${AndIf} $0 == "$1 $2"
      Delete "$INSTDIR\KavSnmp.ini"
    ${Else}
      DetailPrint "Kept the settings file $INSTDIR\KavSnmp.ini (not the one the installer wrote, or changed since)"
    ${EndIf}
  ${EndIf}

  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$PROGRAMFILES64\KVADM"
  DeleteRegKey HKLM "${KAV_UNINSTALL_KEY}"

  Call un.StartSnmpService
SectionEnd
