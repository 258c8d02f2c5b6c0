; The Windows installer, QV7RenderEngine-Setup.exe, built with NSIS (makensis 3) by the
; `installer` target: makensis -DQV7_SETTINGS=<build>/generated/installer_settings.nsh
; -DQV7_EXE=<build>/QV7RenderEngine.exe windows/installer.nsi
;
; A per-user install: no administrator prompt, the program under the user's own
; %LOCALAPPDATA%\Programs, every registry entry under HKCU. Optional parts: a desktop
; shortcut, the Explorer verbs for WAV files and the start at sign-in, all on by default.
; An upgrade keeps the folder and the earlier choices.
;
; A running engine holds its program file open, so the file can be neither replaced nor
; deleted while it runs: the installer and the uninstaller stop it with --stop first and
; wait until the file is free.

Unicode true
; A 64-bit setup program: it runs on every 64-bit Windows the engine runs on.
Target amd64-unicode

!include "${QV7_SETTINGS}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define PRODUCT "QV7 Render Engine"
!define EXE "QV7RenderEngine.exe"
!define UNINSTALLER "Desinstalar.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QV7RenderEngine"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Under SystemFileAssociations the verbs join whatever program opens WAV files, which
; stays the user's choice.
!define WAV_SHELL_KEY "Software\Classes\SystemFileAssociations\.wav\shell"
!define VERBS_KEY "${WAV_SHELL_KEY}\QV7RenderEngine"
; How long a stopped engine gets to end, in tenths of a second. The engine ends within a
; second of the stop request; a master in file mode may take longer, hence the message.
!define STOP_WAIT_TENTHS 150

Name "${PRODUCT}"
OutFile "${QV7_SETUP_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "${PRODUCT} ${QV7_VERSION}"

Var Upgrade      ; 1 when an earlier install was found
Var WasRunning   ; 1 when the program file was in use before the stop

; ---- Pages ---------------------------------------------------------------------------
!define MUI_ICON "${QV7_ICON}"
!define MUI_UNICON "${QV7_ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${QV7_WIZARD_IMAGE}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${QV7_WIZARD_IMAGE}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC

!define MUI_WELCOMEPAGE_TITLE "Instalar ${PRODUCT} ${QV7_VERSION}"
!define MUI_WELCOMEPAGE_TEXT "Este asistente instala ${PRODUCT} para tu usuario, sin permisos de administrador.$\r$\n$\r$\nSuelta un archivo WAV en su icono, o haz clic derecho sobre él en el Explorador, y te devuelve el master a su lado. La aplicación web lo encuentra en marcha en este PC.$\r$\n$\r$\nTu audio no sale de este PC.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
; An upgrade goes into the folder of the earlier install.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

; ---- The setup program's own version block ------------------------------------------
VIProductVersion "${QV7_VERSION}.0"
VIFileVersion "${QV7_VERSION}.0"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SPANISH} "CompanyName" "${QV7_COMPANY}"
VIAddVersionKey /LANG=${LANG_SPANISH} "LegalCopyright" "${QV7_COPYRIGHT}"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileDescription" "Instalador de ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileVersion" "${QV7_VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductVersion" "${QV7_VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "OriginalFilename" "QV7RenderEngine-Setup.exe"

; ---- Stopping a running engine (installer and uninstaller alike) --------------------
!macro EngineFunctions un
; Pushes 1 when the program file is held open (a running engine), else 0. A running
; program's file cannot be opened for writing.
Function ${un}ProgramInUse
  Push $0
  StrCpy $0 0
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    ${If} ${Errors}
      StrCpy $0 1
    ${Else}
      FileClose $0
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  Exch $0
FunctionEnd

; Stops a running engine and waits, bounded, until its program file is free. If it stays
; in use, the user may retry; otherwise (and always in silent mode) the run is abandoned
; before anything was replaced or deleted. Sets $WasRunning.
Function ${un}StopEngine
  Push $0
  Push $1
  StrCpy $WasRunning 0
  Call ${un}ProgramInUse
  Pop $0
  ${If} $0 == 1
    StrCpy $WasRunning 1
    DetailPrint "Deteniendo ${PRODUCT}..."
    ${Do}
      ExecWait '"$INSTDIR\${EXE}" --stop'
      StrCpy $1 0
      ${Do}
        Call ${un}ProgramInUse
        Pop $0
        ${If} $0 == 0
        ${OrIf} $1 >= ${STOP_WAIT_TENTHS}
          ${ExitDo}
        ${EndIf}
        Sleep 100
        IntOp $1 $1 + 1
      ${Loop}
      ${If} $0 == 0
        ${ExitDo}
      ${EndIf}
      DetailPrint "${PRODUCT} sigue en marcha."
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT} sigue en marcha en $INSTDIR y no se puede cambiar mientras tanto.$\r$\n$\r$\nSi está masterizando un archivo, espera a que termine (o ciérralo) y pulsa Reintentar." \
        /SD IDCANCEL IDRETRY retry
      SetErrorLevel 2
      Abort "${PRODUCT} sigue en marcha: no se ha cambiado nada."
      retry:
    ${Loop}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro EngineFunctions ""
!insertmacro EngineFunctions "un."

; ---- What gets installed ------------------------------------------------------------
!macro Verb key label preset
  WriteRegStr HKCU "${VERBS_KEY}\shell\${key}" "MUIVerb" "${label}"
  WriteRegStr HKCU "${VERBS_KEY}\shell\${key}\command" "" '"$INSTDIR\${EXE}" --file "%1" ${preset}'
!macroend

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call StopEngine
  File "/oname=${EXE}" "${QV7_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; Dropping a WAV on this shortcut masters it.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${QV7_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${QV7_COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Acceso directo en el escritorio" SecDesktop
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Section "Masterizar desde el Explorador" SecVerbs
  WriteRegStr HKCU "${VERBS_KEY}" "MUIVerb" "Masterizar con QV7"
  WriteRegStr HKCU "${VERBS_KEY}" "Icon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${VERBS_KEY}" "SubCommands" ""
  ; Explorer lists the sub-verbs in the order of their key names.
  !insertmacro Verb "1club" "CLUB" "club"
  !insertmacro Verb "2stream" "STREAMING" "stream"
  !insertmacro Verb "3dynamic" "DINÁMICO" "dynamic"
  !insertmacro Verb "4loud" "LOUD" "loud"
SectionEnd

Section "Iniciar al entrar en Windows" SecRun
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${EXE}" --background'
SectionEnd

; Parts left out on an upgrade are removed; the engine comes back if it was running.
Section "-Finish"
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${PRODUCT}.lnk"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecVerbs}
    DeleteRegKey HKCU "${VERBS_KEY}"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecRun}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} $WasRunning == 1
    Exec '"$INSTDIR\${EXE}" --background'
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "El programa y su acceso en el menú Inicio. Suelta un WAV en el icono para masterizarlo."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "Un acceso directo en el escritorio, donde soltar los WAV."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecVerbs} "Clic derecho en un WAV: Masterizar con QV7, con CLUB, STREAMING, DINÁMICO o LOUD."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecRun} "El motor arranca en segundo plano al entrar en Windows, listo para la aplicación web."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; An upgrade starts from the choices of the earlier install, as found on this machine.
Function .onInit
  StrCpy $Upgrade 0
  StrCpy $WasRunning 0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $Upgrade 1
    ${IfNot} ${FileExists} "$DESKTOP\${PRODUCT}.lnk"
      !insertmacro UnselectSection ${SecDesktop}
    ${EndIf}
    ReadRegStr $1 HKCU "${VERBS_KEY}" "MUIVerb"
    ${If} $1 == ""
      !insertmacro UnselectSection ${SecVerbs}
    ${EndIf}
    ReadRegStr $1 HKCU "${RUN_KEY}" "${PRODUCT}"
    ${If} $1 == ""
      !insertmacro UnselectSection ${SecRun}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SkipOnUpgrade
  ${If} $Upgrade == 1
    Abort
  ${EndIf}
FunctionEnd

; ---- Uninstall: everything the installer added, and nothing else ----------------------
Section "Uninstall"
  Call un.StopEngine
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${VERBS_KEY}"
  ; The keys above the verbs go too, when nothing else uses them.
  DeleteRegKey /ifempty HKCU "${WAV_SHELL_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Classes\SystemFileAssociations\.wav"
  DeleteRegKey /ifempty HKCU "Software\Classes\SystemFileAssociations"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Only when empty: files of the user's own stay where they are.
  RMDir "$INSTDIR"
SectionEnd
