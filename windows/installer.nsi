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
; wait until the file is free. Whatever stops a run half-way (a folder it cannot write, a
; program still in use, a refusal) leaves the machine as it found it, the engine running
; again if it was, and a non-zero exit status.
;
; Signing (when the build was given a certificate, see the README): the program is signed
; into a copy before it is packed, the uninstaller by !uninstfinalize and the setup program
; by !finalize, all with windows/sign.sh.

Unicode true
; A 64-bit setup program: it runs on every 64-bit Windows the engine runs on.
Target amd64-unicode

!include "${QV7_SETTINGS}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "WordFunc.nsh"

!define PRODUCT "QV7 Render Engine"
!define EXE "QV7RenderEngine.exe"
!define UNINSTALLER "Desinstalar.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QV7RenderEngine"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Under SystemFileAssociations the verbs join whatever program opens WAV files, which
; stays the user's choice.
!define WAV_SHELL_KEY "Software\Classes\SystemFileAssociations\.wav\shell"
!define VERBS_KEY "${WAV_SHELL_KEY}\QV7RenderEngine"
; Held by a running service (src/app/tray.h): how the installer tells the service from a
; master in file mode, which also keeps the program file open.
!define SERVICE_MARKER "Local\QV7RenderEngine-Service"
; Held from an uninstaller's start to the end of its last step: an install waits for it.
!define UNINSTALL_MARKER "Local\QV7RenderEngine-Uninstall"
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

Var Upgrade      ; 1 when an earlier install was found (its folder is $INSTDIR)
Var WasRunning   ; 1 when the service was running before the stop
Var Stopped      ; 1 once the stop request was sent
Var Written      ; 1 once this run has put a file in place
Var CreatedTop   ; the outermost folder this run created for $INSTDIR, if any
Var Marker       ; the uninstaller's marker, held while it runs

!ifdef QV7_SIGN_TOOL
  !finalize `${QV7_SIGN_TOOL} "%1"` = 0
  !uninstfinalize `${QV7_SIGN_TOOL} "%1"` = 0
  !system `${QV7_SIGN_TOOL} "${QV7_EXE}" "${QV7_SIGNED_EXE}"` = 0
  !define PACKED_EXE "${QV7_SIGNED_EXE}"
!else
  !define PACKED_EXE "${QV7_EXE}"
!endif

; ---- Pages ---------------------------------------------------------------------------
!define MUI_ICON "${QV7_ICON}"
!define MUI_UNICON "${QV7_ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${QV7_WIZARD_IMAGE}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${QV7_WIZARD_IMAGE}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC

!define MUI_WELCOMEPAGE_TITLE "Instalar ${PRODUCT} ${QV7_VERSION}"
; The texts speak to the user as "tú" throughout, as the program does ("tu audio no sale de
; este PC"); the stock Spanish pages say "usted", so each page's texts are set here.
!define MUI_ABORTWARNING_TEXT "¿Seguro que quieres salir de la instalación de ${PRODUCT}?"
!define MUI_WELCOMEPAGE_TEXT "Este asistente instala ${PRODUCT} para tu usuario, sin permisos de administrador.$\r$\n$\r$\nSuelta uno o varios archivos WAV en su icono, o haz clic derecho sobre uno en el Explorador, y te devuelve el máster a su lado. La aplicación web lo encuentra en marcha en este PC.$\r$\n$\r$\nTu audio no sale de este PC.$\r$\n$\r$\nPulsa Siguiente para seguir."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_SUBTEXT "Elige qué partes de ${PRODUCT} quieres instalar."
!define MUI_COMPONENTSPAGE_TEXT_TOP "Marca las partes que quieres instalar y desmarca las que no. Pulsa Siguiente para seguir."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Partes que instalar:"
!define MUI_COMPONENTSPAGE_TEXT_DESCRIPTION_INFO "Pasa el ratón sobre una parte para ver qué es."
!insertmacro MUI_PAGE_COMPONENTS
; An upgrade goes into the folder of the earlier install.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipOnUpgrade
!define MUI_PAGE_HEADER_SUBTEXT "Elige la carpeta donde instalar ${PRODUCT}."
!define MUI_DIRECTORYPAGE_TEXT_TOP "${PRODUCT} se instalará en esta carpeta. Para elegir otra, pulsa Examinar. Pulsa Instalar para empezar."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Carpeta de destino"
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_HEADER_SUBTEXT "Espera mientras se instala ${PRODUCT}."
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${PRODUCT} ya está instalado.$\r$\n$\r$\nPulsa Terminar para cerrar el asistente."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_HEADER_SUBTEXT "Quita ${PRODUCT} de este PC."
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Se desinstalará ${PRODUCT} de esta carpeta; los archivos tuyos que haya en ella se quedan. Pulsa Desinstalar para empezar."
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "Desinstalar de:"
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_SUBTEXT "Espera mientras se desinstala ${PRODUCT}."
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

; ---- The setup program's own version block ------------------------------------------
VIProductVersion "${QV7_VERSION}.0"
VIFileVersion "${QV7_VERSION}.0"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SPANISH} "CompanyName" "${QV7_COMPANY}"
VIAddVersionKey /LANG=${LANG_SPANISH} "LegalCopyright" "${QV7_COPYRIGHT}"
; NSIS gives the uninstaller the setup program's version block (rewriting it afterwards
; would break NSIS's own integrity check), so the block names what both files do.
VIAddVersionKey /LANG=${LANG_SPANISH} "FileDescription" "Instalación y desinstalación de ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileVersion" "${QV7_VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductVersion" "${QV7_VERSION}"

; ---- Stopping a running engine (installer and uninstaller alike) --------------------
; Windows of CLASS titled as the program, top-level: named in $R9 and brought forward.
!macro NameWindowsOfClass class
  StrCpy $0 0
  ${Do}
    FindWindow $0 "${class}" "${PRODUCT}" "" $0
    ${If} $0 == 0
      ${ExitDo}
    ${EndIf}
    ; A result box names its file in its text (control 0xFFFF); a progress window in its
    ; first control. Line breaks become " · ".
    StrCpy $2 ""
    System::Call 'user32::GetDlgItem(p r0, i 0xFFFF) p.r1'
    ${If} $1 P= 0
      System::Call 'user32::GetWindow(p r0, i 5) p.r1'
    ${EndIf}
    ${If} $1 P<> 0
      System::Call 'user32::GetWindowTextW(p r1, w .r2, i ${NSIS_MAX_STRLEN})'
    ${EndIf}
    ${WordReplace} "$2" "$\r" "" "+" $2
    ${WordReplace} "$2" "$\n$\n" "$\n" "+" $2
    ${WordReplace} "$2" "$\n" " · " "+" $2
    ${If} $2 == ""
      StrCpy $2 "${PRODUCT}"
    ${EndIf}
    StrCpy $R9 "$R9$\r$\n  - $2"
    ; Restored and kept above other windows, the installer's included; the keyboard stays
    ; with the installer's question that names it.
    System::Call 'user32::ShowWindow(p r0, i 9)'
    System::Call 'user32::SetWindowPos(p r0, p -1, i 0, i 0, i 0, i 0, i 0x53)'
  ${Loop}
!macroend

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

; Pushes 1 while a service of this program runs in the user's session, else 0.
Function ${un}ServiceRuns
  Push $0
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${SERVICE_MARKER}") p.r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Exch $0
FunctionEnd

; The program's own windows that keep its file open (result boxes, progress windows):
; brought to the front, above the installer, and named in $R9, one line each.
Function ${un}NameOpenWindows
  Push $0
  Push $1
  Push $2
  StrCpy $R9 ""
  !insertmacro NameWindowsOfClass "#32770"
  !insertmacro NameWindowsOfClass "QV7RenderEngineProgress"
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Stops a running engine and waits, bounded, until its program file is free. If it stays
; in use, the user may retry; otherwise (and always in silent mode) the run is abandoned
; before anything was replaced or deleted. Sets $WasRunning and $Stopped.
Function ${un}StopEngine
  Push $0
  Push $1
  StrCpy $WasRunning 0
  StrCpy $Stopped 0
  Call ${un}ServiceRuns
  Pop $WasRunning
  Call ${un}ProgramInUse
  Pop $0
  ${If} $0 == 1
    DetailPrint "Deteniendo ${PRODUCT}..."
    ${Do}
      ; The detail line above says what happens; the stock one would name the command.
      SetDetailsPrint none
      ExecWait '"$INSTDIR\${EXE}" --stop'
      SetDetailsPrint both
      StrCpy $Stopped 1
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
        ; An earlier version holds no marker: an engine that a stop request ended was
        ; the service all the same.
        StrCpy $WasRunning 1
        ${ExitDo}
      ${EndIf}
      DetailPrint "${PRODUCT} sigue en marcha."
      Call ${un}NameOpenWindows
      ${If} $R9 != ""
        StrCpy $R9 "$\r$\n$\r$\nVentanas abiertas de ${PRODUCT}, ahora delante:$R9"
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT} sigue en marcha en $INSTDIR y no se puede cambiar mientras tanto.$\r$\n$\r$\nSi está masterizando un archivo, espera a que termine (o ciérralo), cierra sus ventanas y pulsa Reintentar.$R9" \
        /SD IDCANCEL IDRETRY retry
      SetErrorLevel 2
      Abort "${PRODUCT} sigue en marcha: no se ha cambiado nada."
      retry:
    ${Loop}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; After a run that was abandoned: the service comes back if this run stopped it.
Function ${un}StartEngineAgain
  ${If} $Stopped == 1
  ${AndIf} $WasRunning == 1
  ${AndIf} ${FileExists} "$INSTDIR\${EXE}"
    Exec '"$INSTDIR\${EXE}" --background'
  ${EndIf}
FunctionEnd
!macroend

!insertmacro EngineFunctions ""
!insertmacro EngineFunctions "un."

; ---- The target folder -----------------------------------------------------------------
; Proves that $INSTDIR can be written before anything else changes: creates what is missing
; of it (remembering the outermost folder created, which the uninstaller removes again when
; empty) and writes and deletes a file there. On failure the folders it created go again.
Function CheckFolder
  Push $0
  Push $1
  StrCpy $CreatedTop ""
  StrCpy $0 "$INSTDIR"
  ${DoUntil} ${FileExists} "$0\*.*"
    StrCpy $CreatedTop "$0"
    ${GetParent} "$0" $1
    ${If} $1 == ""
    ${OrIf} $1 == $0
      ${ExitDo}
    ${EndIf}
    StrCpy $0 "$1"
  ${Loop}
  ; (A test of the error flag clears it: one test after both steps.)
  ClearErrors
  CreateDirectory "$INSTDIR"
  FileOpen $1 "$INSTDIR\.qv7-prueba-de-escritura.tmp" w
  ${If} ${Errors}
    Call RemoveCreatedFolders
    MessageBox MB_OK|MB_ICONSTOP \
      "No se puede escribir en la carpeta $INSTDIR.$\r$\n$\r$\nElige una carpeta tuya (por ejemplo, dentro de tu carpeta de usuario) o pide permiso de escritura en esa. No se ha cambiado nada." \
      /SD IDOK
    SetErrorLevel 2
    Abort "No se puede escribir en $INSTDIR: no se ha cambiado nada."
  ${EndIf}
  FileClose $1
  Delete "$INSTDIR\.qv7-prueba-de-escritura.tmp"
  Pop $1
  Pop $0
FunctionEnd

; Removes, innermost first, the folders from $INSTDIR up to $CreatedTop, each only when
; empty.
!macro RemoveCreatedFoldersBody
  Push $0
  ${If} $CreatedTop != ""
    StrCpy $0 "$INSTDIR"
    ${Do}
      ClearErrors
      RMDir "$0"
      ${If} ${Errors}
      ${OrIf} $0 == $CreatedTop
        ${ExitDo}
      ${EndIf}
      ${GetParent} "$0" $0
      ${If} $0 == ""
        ${ExitDo}
      ${EndIf}
    ${Loop}
  ${EndIf}
  Pop $0
!macroend
Function RemoveCreatedFolders
  !insertmacro RemoveCreatedFoldersBody
FunctionEnd
Function un.RemoveCreatedFolders
  !insertmacro RemoveCreatedFoldersBody
FunctionEnd

; ---- What gets installed ------------------------------------------------------------
!macro Verb key label preset
  WriteRegStr HKCU "${VERBS_KEY}\shell\${key}" "MUIVerb" "${label}"
  WriteRegStr HKCU "${VERBS_KEY}\shell\${key}\command" "" '"$INSTDIR\${EXE}" --file "%1" ${preset}'
!macroend

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call CheckFolder
  SetOutPath "$INSTDIR"
  Call StopEngine
  StrCpy $Written 1
  File "/oname=${EXE}" "${PACKED_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; Dropping a WAV on this shortcut masters it.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${QV7_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${QV7_COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; Run in place (_?=), the uninstaller is the process its caller waits for, and its exit
  ; status is the outcome; started bare it would hand over to a copy of itself and return
  ; at once.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; Only a run that created folders says so; an upgrade keeps what the first install said.
  ${If} $CreatedTop != ""
    WriteRegStr HKCU "${UNINSTALL_KEY}" "CreatedFolder" "$CreatedTop"
  ${EndIf}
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
  Call StartEngineAgain
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "El programa y su acceso en el menú Inicio. Suelta un WAV en el icono para masterizarlo."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "Un acceso directo en el escritorio, donde soltar los WAV."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecVerbs} "Clic derecho en un WAV: Masterizar con QV7, con CLUB, STREAMING, DINÁMICO o LOUD."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecRun} "El motor arranca en segundo plano al entrar en Windows, listo para la aplicación web."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; A folder without a trailing separator, in its full form, for comparing two of them.
!macro FullFolder var
  GetFullPathName ${var} "${var}"
  ${If} ${var} != ""
    StrCpy $9 "${var}" "" -1
    ${If} $9 == "\"
      StrCpy ${var} "${var}" -1
    ${EndIf}
  ${EndIf}
!macroend

; An earlier install is found through its uninstall entry, wherever it is, and the upgrade
; goes into its folder, starting from its choices as found on this machine. Another folder
; (/D=) would leave the earlier copy behind, running; a newer version is not replaced
; without asking (silently: without /FORCE).
Function .onInit
  ; An uninstall still under way (started just before) ends first, within a minute.
  StrCpy $1 0
  ${Do}
    System::Call 'kernel32::OpenEventW(i 0x00100000, i 0, w "${UNINSTALL_MARKER}") p.r0'
    ${If} $0 P= 0
    ${OrIf} $1 >= 600
      ${ExitDo}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $Upgrade 0
  StrCpy $WasRunning 0
  StrCpy $Stopped 0
  StrCpy $Written 0
  StrCpy $CreatedTop ""
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${EXE}"
    StrCpy $Upgrade 1
    StrCpy $1 "$INSTDIR"
    !insertmacro FullFolder $0
    !insertmacro FullFolder $1
    ${If} $1 != $0
      MessageBox MB_OK|MB_ICONSTOP \
        "${PRODUCT} ya está instalado en $0.$\r$\n$\r$\nPara actualizarlo, ejecuta el instalador sin elegir carpeta: la actualización va a esa misma. Para tenerlo en $1, desinstálalo antes desde Configuración > Aplicaciones. No se ha cambiado nada." \
        /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    StrCpy $INSTDIR $0
    ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ${VersionCompare} "${QV7_VERSION}" "$1" $2
    ${If} $2 == 2
      ${GetParameters} $3
      ClearErrors
      ${GetOptions} $3 "/FORCE" $4
      ${If} ${Errors}
        MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 \
          "Ya tienes ${PRODUCT} $1, más reciente que esta versión (${QV7_VERSION}).$\r$\n$\r$\n¿Quieres sustituirla por la versión anterior?" \
          /SD IDNO IDYES downgrade
        SetErrorLevel 2
        Quit
        downgrade:
      ${EndIf}
    ${ElseIf} $2 == 0
    ${AndIfNot} ${Silent}
      MessageBox MB_YESNO|MB_ICONQUESTION \
        "${PRODUCT} ${QV7_VERSION} ya está instalado en $0.$\r$\n$\r$\n¿Quieres instalarlo de nuevo?" \
        IDYES reinstall
      SetErrorLevel 1
      Quit
      reinstall:
    ${EndIf}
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

; A run that stopped half-way: a fresh install takes back what it wrote, an upgrade leaves
; the earlier install as it is; either way a service it stopped runs again.
Function .onInstFailed
  ${If} $Upgrade == 0
  ${AndIf} $Written == 1
    Delete "$INSTDIR\${EXE}"
    Delete "$INSTDIR\${UNINSTALLER}"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$DESKTOP\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${VERBS_KEY}"
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    Call RemoveCreatedFolders
  ${EndIf}
  Call StartEngineAgain
FunctionEnd

; ---- Uninstall: everything the installer added, and nothing else ----------------------
Function un.onInit
  StrCpy $WasRunning 0
  StrCpy $Stopped 0
  StrCpy $CreatedTop ""
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/FINISH=" $R1
  ${IfNot} ${Errors}
    Call un.FinishAfterUninstaller
  ${EndIf}
  System::Call 'kernel32::CreateEventW(p 0, i 1, i 0, w "${UNINSTALL_MARKER}") p.r0'
  StrCpy $Marker $0
FunctionEnd

; The copy's part: takes the marker and the uninstaller's process, lets the uninstaller end,
; then removes its file and the folders left empty. Never the file of an install begun
; meanwhile (which writes the program first).
Function un.FinishAfterUninstaller
  IntOp $R1 $R1 + 0
  ClearErrors
  ${GetOptions} $R0 "/TOP=" $R2
  ${If} ${Errors}
    StrCpy $R2 ""
  ${EndIf}
  System::Call 'kernel32::OpenEventW(i 0x1F0003, i 0, w "${UNINSTALL_MARKER}") p.r2'
  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i R1) p.r3'
  System::Call 'kernel32::SetEvent(p r2)'
  ${If} $3 P<> 0
    System::Call 'kernel32::WaitForSingleObject(p r3, i 60000)'
    System::Call 'kernel32::CloseHandle(p r3)'
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
    Delete "$INSTDIR\${UNINSTALLER}"
  ${EndIf}
  StrCpy $CreatedTop $R2
  ${If} $CreatedTop != ""
    Call un.RemoveCreatedFolders
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
  Quit
FunctionEnd

Function un.onUninstFailed
  Call un.StartEngineAgain
FunctionEnd

Section "Uninstall"
  Call un.StopEngine
  ReadRegStr $CreatedTop HKCU "${UNINSTALL_KEY}" "CreatedFolder"
  Delete "$INSTDIR\${EXE}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${VERBS_KEY}"
  ; The keys above the verbs go too, when nothing else uses them.
  DeleteRegKey /ifempty HKCU "${WAV_SHELL_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Classes\SystemFileAssociations\.wav"
  DeleteRegKey /ifempty HKCU "Software\Classes\SystemFileAssociations"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Run in place (the registered commands), this very file is the running uninstaller, which
  ; Windows will not delete: a copy of it in the temporary folder deletes it, and the folders,
  ; once this process has ended. The marker stays held from this process's start to the
  ; copy's end, so that an install started at once waits for both. Run as a copy itself
  ; (started bare), the file is an ordinary one.
  StrCpy $0 "$EXEDIR"
  StrCpy $1 "$INSTDIR"
  !insertmacro FullFolder $0
  !insertmacro FullFolder $1
  ${If} $0 == $1
    GetTempFileName $2
    CopyFiles /SILENT "$EXEPATH" "$2"
    System::Call 'kernel32::GetCurrentProcessId() i.r3'
    SetOutPath "$TEMP"
    ${If} $CreatedTop != ""
      Exec '"$2" /FINISH=$3 /TOP=$CreatedTop _?=$INSTDIR'
    ${Else}
      Exec '"$2" /FINISH=$3 _?=$INSTDIR'
    ${EndIf}
    ; The copy says when it holds the marker and this process.
    System::Call 'kernel32::WaitForSingleObject(p $Marker, i 10000)'
  ${Else}
    Delete "$INSTDIR\${UNINSTALLER}"
    ${If} $CreatedTop != ""
      Call un.RemoveCreatedFolders
    ${Else}
      RMDir "$INSTDIR"
    ${EndIf}
  ${EndIf}
SectionEnd
