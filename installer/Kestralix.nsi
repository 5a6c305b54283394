; Kestralix Free setup: a per-user installation that needs no administrator
; rights. The program goes to the user's programs folder, gets a Start-menu
; shortcut and an entry in the list of installed programs, all under the
; current user. Build it with installer/build-installer.sh, which passes the
; program folder and the generated file lists:
;
;   makensis -DDIST_DIR=<program folder> -DINSTALL_LIST=<files.nsh>
;            -DUNINSTALL_LIST=<unfiles.nsh> -DOUT_FILE=<setup.exe>
;            -DPRODUCT_VERSION=<x.yy> -DVERSION_MAJOR=<x> -DVERSION_MINOR=<yy> Kestralix.nsi
;
; Command line of the installer:    /S (silent)  /D=<folder> (last, unquoted)
; Command line of the uninstaller:  /S (silent)
;   /REMOVESETTINGS  also delete the settings key HKCU\Software\KestralixFree
;                    without asking (a silent uninstall keeps it otherwise)
;   /KEEPSETTINGS    keep the settings without asking

Unicode true
; The 64-bit stub: the program is 64-bit, and so is the system it runs on.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
!ifdef SIGN_TOOL
  ; The uninstaller is signed like the program (tools/release.sh with a certificate).
  !uninstfinalize '"${SIGN_TOOL}" "%1"' = 0
!endif
ManifestDPIAware true

!define PRODUCT_NAME "Kestralix Free"
; The version is the build's (CMake's project version), passed in by
; build-installer.sh; a setup program with a version of its own would install a
; program that reports another one.
!ifndef PRODUCT_VERSION | VERSION_MAJOR | VERSION_MINOR
  !error "PRODUCT_VERSION, VERSION_MAJOR and VERSION_MINOR are required: build with installer/build-installer.sh"
!endif
!define PRODUCT_PUBLISHER "Kestralix Software"
!define PRODUCT_SITE "https://www.kestralix.example/"
!define MAIN_EXE "Kestralix.exe"
!define MAIN_WINDOW_CLASS "KestralixEx"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define UNINSTALL_LIST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALL_LIST_KEY}\KestralixFree"
!define SETTINGS_KEY "Software\KestralixFree"
!define RUN_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "KestralixEX"
; How long a running instance gets to save its settings and end.
!define CLOSE_WAIT_MS 15000

!ifndef DIST_DIR
  !error "DIST_DIR (the program folder to package) is not defined"
!endif
!ifndef INSTALL_LIST
  !error "INSTALL_LIST (the generated install file list) is not defined"
!endif
!ifndef UNINSTALL_LIST
  !error "UNINSTALL_LIST (the generated uninstall file list) is not defined"
!endif
!ifndef OUT_FILE
  !define OUT_FILE "Kestralix-Free-${PRODUCT_VERSION}-setup.exe"
!endif
!ifndef ICON_FILE
  !define ICON_FILE "${__FILEDIR__}\..\src\app\res\Kestralix.ico"
!endif

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "${PRODUCT_NAME} ${PRODUCT_VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"

VIProductVersion "${VERSION_MAJOR}.${VERSION_MINOR}.0.0"
VIFileVersion "${VERSION_MAJOR}.${VERSION_MINOR}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT_PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ${PRODUCT_PUBLISHER}"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${MAIN_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT_NAME} now"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Closes a running instance before its files are replaced or removed: posts
; WM_CLOSE to its main window, so that it saves its settings as at log-off,
; and waits for the process (not only the window) to end. The instance is
; single, but another round catches one that started meanwhile. If the same
; window outlives the wait, the user may retry; a silent run gives up and fails.
!macro DEFINE_CLOSE_RUNNING_INSTANCE prefix
Function ${prefix}CloseRunningInstance
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 0  ; the window last asked to close
  round:
    FindWindow $0 "${MAIN_WINDOW_CLASS}"
    ${If} $0 == 0
      Goto done
    ${EndIf}
    ${If} $0 == $4
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT_NAME} is still running.$\r$\n$\r$\nClose it, then click Retry." \
        /SD IDCANCEL IDRETRY retry
      Pop $4
      Pop $3
      Pop $2
      Pop $1
      Pop $0
      Abort "${PRODUCT_NAME} is still running."
    retry:
      StrCpy $4 0
      Goto round
    ${EndIf}
    StrCpy $4 $0
    DetailPrint "Closing the running ${PRODUCT_NAME}..."
    ; The process handle is taken before the close command is posted, so the
    ; wait below cannot miss the end of a quick exit.
    System::Call "user32::GetWindowThreadProcessId(p r0, *i 0 r1) i"
    System::Call "kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2"  ; SYNCHRONIZE
    System::Call "user32::PostMessageW(p r0, i 0x0010, p 0, p 0) i"    ; WM_CLOSE
    ${If} $2 != 0
      System::Call "kernel32::WaitForSingleObject(p r2, i ${CLOSE_WAIT_MS}) i .r3"
      System::Call "kernel32::CloseHandle(p r2)"
    ${Else}
      ; No handle to wait on: watch the window instead.
      StrCpy $3 0
      ${Do}
        System::Call "user32::IsWindow(p r0) i .r1"
        ${IfThen} $1 == 0 ${|} ${Break} ${|}
        Sleep 100
        IntOp $3 $3 + 100
      ${LoopUntil} $3 >= ${CLOSE_WAIT_MS}
    ${EndIf}
    Goto round
  done:
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING_INSTANCE ""
!insertmacro DEFINE_CLOSE_RUNNING_INSTANCE "un."

; The signed-in user's SID as text ("S-1-5-21-..."), in $0; empty when the
; process token cannot be read.
Function un.CurrentUserSid
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $0 ""
  System::Call "kernel32::GetCurrentProcess() p .r1"
  System::Call "advapi32::OpenProcessToken(p r1, i 8, *p .r2) i .r3"  ; TOKEN_QUERY
  ${If} $3 != 0
    ; TokenUser (1): its size first, then the TOKEN_USER, whose first field is the SID.
    System::Call "advapi32::GetTokenInformation(p r2, i 1, p 0, i 0, *i .r3) i"
    System::Alloc $3
    Pop $4
    System::Call "advapi32::GetTokenInformation(p r2, i 1, p r4, i r3, *i .r3) i .r1"
    ${If} $1 != 0
      System::Call "*$4(p .r1)"
      System::Call "advapi32::ConvertSidToStringSidW(p r1, *p .r3) i .r1"
      ${If} $1 != 0
        System::Call "*$3(&w256 .r0)"
        System::Call "kernel32::LocalFree(p r3)"
      ${EndIf}
    ${EndIf}
    System::Free $4
    System::Call "kernel32::CloseHandle(p r2)"
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; 1 in $0 when the uninstaller runs elevated (TokenElevation), else 0.
Function un.IsElevated
  Push $1
  Push $2
  Push $3
  StrCpy $0 0
  System::Call "kernel32::GetCurrentProcess() p .r1"
  System::Call "advapi32::OpenProcessToken(p r1, i 8, *p .r2) i .r3"  ; TOKEN_QUERY
  ${If} $3 != 0
    System::Call "advapi32::GetTokenInformation(p r2, i 20, *i .r0, i 4, *i .r3) i .r1"
    ${IfThen} $1 == 0 ${|} StrCpy $0 0 ${|}
    ${IfThen} $0 != 0 ${|} StrCpy $0 1 ${|}
    System::Call "kernel32::CloseHandle(p r2)"
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Section "Install"
  SetShellVarContext current
  Call CloseRunningInstance

  SetOverwrite on
  !include "${INSTALL_LIST}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${MAIN_EXE}" "" "$INSTDIR\${MAIN_EXE}" 0 \
    SW_SHOWNORMAL "" "${PRODUCT_NAME}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${PRODUCT_SITE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${MAIN_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; EstimatedSize is in KB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Only what this setup put there, or what the program itself creates in its
; folder, is removed; the folders go only when that leaves them empty. A
; file of the user's in the program folder keeps the folder and itself.
Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunningInstance

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    DeleteRegKey HKCU "${SETTINGS_KEY}"
  ${Else}
    ClearErrors
    ${GetOptions} $0 "/KEEPSETTINGS" $1
    ${If} ${Errors}
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Do you also want to remove your ${PRODUCT_NAME} settings?" /SD IDNO IDNO keep
      DeleteRegKey HKCU "${SETTINGS_KEY}"
    keep:
    ${EndIf}
  ${EndIf}
  ; The program writes its start-with-Windows value when it closes, so this
  ; comes after the running instance has ended.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ; The weekly speed-up's task of this user, registered by the program while
  ; "Run the speed-up once a week" is ticked, named with the user's SID; none
  ; there is no error.
  Call un.CurrentUserSid
  ${If} $0 != ""
    nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${PRODUCT_NAME} $0" /F'
    Pop $1
  ${EndIf}
  ; Earlier versions named every user's task "${PRODUCT_NAME}". Only its owner
  ; may remove it, so without elevation the scheduler itself leaves another
  ; user's task alone; an elevated uninstaller cannot tell whose it is and
  ; leaves it (the program removes this user's when it next registers).
  Call un.IsElevated
  ${If} $0 == 0
    nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${PRODUCT_NAME}" /F'
    Pop $1
  ${EndIf}
  Delete "${SHORTCUT}"

  !include "${UNINSTALL_LIST}"
  ; Made by the program: its release note and the online update's staging
  ; folder (downloads and the files the last update replaced).
  Delete "$INSTDIR\Note.html"
  RMDir /r "$INSTDIR\~update"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  ; Last, so that an uninstall cut short can be run again from the list.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The per-user list may have held only this entry; then the setup made it.
  DeleteRegKey /ifnosubkeys /ifnovalues HKCU "${UNINSTALL_LIST_KEY}"
SectionEnd
