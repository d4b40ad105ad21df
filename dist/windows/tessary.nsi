; The Windows installer, made by dist/windows/make-installer (which `scripts/package --windows`
; runs) with Debian's makensis, given VERSION, STAGE, UNINSTALL_LIST and OUTFILE.
; STAGE holds what goes into the installation folder: tessary.exe and its resources beside it
; (templates\, static\ with icon.ico, release.json, certs\ca-bundle.pem). UNINSTALL_LIST holds the
; Delete and RMDir lines for exactly those files and folders, so that the uninstaller removes what
; was installed and nothing else: the user's data (%APPDATA%\Tessary) is never touched, nor a file
; someone put into the installation folder.
;
; For every user of the machine: the program under "Program Files", the Start-menu entry in the
; common Start menu, the Add/Remove Programs entry under HKLM. /S installs and uninstalls silently.
; Installing over an earlier version first runs that version's uninstaller, so that no file the
; new version no longer has stays behind.

!macro REQUIRE name
  !ifndef ${name}
    !error "${name} is missing: scripts/package --windows defines it"
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE STAGE
!insertmacro REQUIRE UNINSTALL_LIST
!insertmacro REQUIRE OUTFILE

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define APP_NAME "Tessary"
!define PUBLISHER "Corvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessary"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
; A second installation goes where the first one is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "${APP_NAME} 安装程序"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${STAGE}\static\icon.ico"
!define MUI_UNICON "${STAGE}\static\icon.ico"
!define MUI_ABORTWARNING
; No "run now" on the finish page: started by the installer, the program would run as the
; administrator, with the administrator's data directory.

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; A running program cannot be replaced or deleted: left to the file copies, that would be found
; half way, with the earlier version's files already gone. Windows refuses to open a running
; program for writing, which is asked here first; the user closes it and retries, or stops.
!macro STOP_UNLESS_CLOSED un
Function ${un}StopUnlessClosed
  IfFileExists "$INSTDIR\tessary.exe" 0 closed
  try:
    ClearErrors
    FileOpen $0 "$INSTDIR\tessary.exe" a
    IfErrors 0 opened
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tessary 正在运行。请先关闭它，然后点“重试”。" /SD IDCANCEL IDRETRY try
    SetErrorLevel 3
    Quit
  opened:
    FileClose $0
  closed:
FunctionEnd
!macroend
!insertmacro STOP_UNLESS_CLOSED ""
!insertmacro STOP_UNLESS_CLOSED "un."

Section "Tessary"
  Call StopUnlessClosed
  ; The earlier version's uninstaller, run where it lies (_?=) so that it finishes before the new
  ; files are copied; it leaves the user's data as it always does.
  IfFileExists "$INSTDIR\uninstall.exe" 0 +3
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    Delete "$INSTDIR\uninstall.exe"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\tessary.exe" "" "$INSTDIR\static\icon.ico" 0

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\static\icon.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Call un.StopUnlessClosed
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: what someone else put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
