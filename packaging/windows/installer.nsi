; Installer of the Vesk Quorvane launcher for Windows, built by makensis.
; Per user, as game launchers install: no administrator rights, the program
; in the user's own programs folder, where launcher.json and the game folder
; can live beside the executable.
;
; Defines (makensis -D...): VERSION, EXE (the built vesk-launcher.exe), STARTER
; (the built vesk-quorvane.exe, what the shortcuts start), OUTFILE;
; optional WEBVIEW2LOADER (Microsoft's WebView2Loader.dll, which the launcher
; uses when present but does not need), MANIFEST_KEY (a PEM file, installed as
; manifest-key.pem) and SIGN (a command that signs the file it is given, run on
; the uninstaller before it is packed).

; The launcher is an x64 program; the installer is one too.
Target amd64-unicode
!ifndef VERSION | EXE | STARTER | OUTFILE
  !error "define VERSION, EXE, STARTER and OUTFILE"
!endif

!define PRODUCT "Vesk Quorvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VeskQuorvane"

Name "${PRODUCT}"
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "The ${PRODUCT} developers"

!include "MUI2.nsh"
!define MUI_ICON "vesk-launcher.ico"
!define MUI_UNICON "vesk-launcher.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vesk-quorvane.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=vesk-launcher.exe" "${EXE}"
  ; The launcher replaces vesk-launcher.exe when it updates itself; the
  ; shortcuts start this fixed starter, so their path always holds a program.
  File "/oname=vesk-quorvane.exe" "${STARTER}"
  !ifdef WEBVIEW2LOADER
    File "/oname=WebView2Loader.dll" "${WEBVIEW2LOADER}"
  !endif
  !ifdef MANIFEST_KEY
    File "/oname=manifest-key.pem" "${MANIFEST_KEY}"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\vesk-quorvane.exe"
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\vesk-quorvane.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vesk-quorvane.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer and the launcher put there, by name: the folder
; may be one the player chose and share with other files.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  Delete "$INSTDIR\vesk-quorvane.exe"
  Delete "$INSTDIR\vesk-launcher.exe"
  ; What the launcher's update of itself may leave beside it.
  Delete "$INSTDIR\vesk-launcher.exe.old"
  Delete "$INSTDIR\vesk-launcher.exe.swap"
  Delete "$INSTDIR\vesk-launcher.exe.ready"
  Delete "$INSTDIR\vesk-launcher.exe.skip"
  Delete "$INSTDIR\vesk-launcher.exe.lock"
  Delete "$INSTDIR\vesk-launcher.exe.*.part"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\manifest-key.pem"
  Delete "$INSTDIR\launcher.json"
  Delete "$INSTDIR\trust.json"
  RMDir /r "$INSTDIR\game"
  ; The window's browser profile (cache, cookies, local storage): what the
  ; runtime makes there, then the folder if nothing else is in it.
  RMDir /r "$LOCALAPPDATA\${PRODUCT}\EBWebView"
  ; The launcher's logs and crash reports, by the names it gives them.
  Delete "$LOCALAPPDATA\${PRODUCT}\logs\launcher.log"
  Delete "$LOCALAPPDATA\${PRODUCT}\logs\launcher.*.log"
  Delete "$LOCALAPPDATA\${PRODUCT}\logs\crash-*.dmp"
  Delete "$LOCALAPPDATA\${PRODUCT}\logs\last-crash.txt"
  RMDir "$LOCALAPPDATA\${PRODUCT}\logs"
  RMDir "$LOCALAPPDATA\${PRODUCT}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
