# cpack: a zip per Windows build, a tar.gz for Linux, each with the program, the operator's
# guide and the licence at the top level, so that "extract here" in the module's folder puts
# the program beside the module; and the same for the bridge with its sample QMSN.conf.
include(${CMAKE_CURRENT_LIST_DIR}/text_files.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME windows-x86)
    set(GUIDE_PLATFORM "32-bit Windows")
    set(GUIDE_BITNESS "This build loads a 32-bit QMSN.dll only; use the 64-bit build for a 64-bit one.")
    set(GUIDE_WORDS_BAD_FORMAT "QMSN.dll is not a valid Win32 application. (this program is 32-bit and loads only a 32-bit QMSN.dll)")
    set(BRIDGE_GUIDE_BITNESS "It loads a 32-bit standard module only, into the 32-bit serial_capture; for a 64-bit module take the 64-bit builds of both.")
  else()
    set(CPACK_SYSTEM_NAME windows-x64)
    set(GUIDE_PLATFORM "64-bit Windows")
    set(GUIDE_BITNESS "This build loads a 64-bit QMSN.dll only; use the 32-bit build for a 32-bit one.")
    set(GUIDE_WORDS_BAD_FORMAT "QMSN.dll is not a valid Win32 application. (this program is 64-bit and loads only a 64-bit QMSN.dll)")
    set(BRIDGE_GUIDE_BITNESS "It loads a 64-bit standard module only, into the 64-bit serial_capture; for a 32-bit module take the 32-bit builds of both.")
  endif()
  set(GUIDE_PROGRAM serial_capture.exe)
  set(GUIDE_MODULE QMSN.dll)
  # The bridge's words for its own faults, as the C library and Windows (in English) give them.
  set(BRIDGE_WORDS_NO_CONF "C:\\bench\\QMSN.conf: No such file or directory")
  set(BRIDGE_WORDS_CONF_DENIED "C:\\bench\\QMSN.conf: Permission denied")
  set(BRIDGE_WORDS_NO_MODULE "C:\\bench\\token-pkcs11.dll: The specified module could not be found. (126)")
  set(BRIDGE_WORDS_BITNESS "C:\\bench\\token-pkcs11.dll: %1 is not a valid Win32 application. (193)")
  set(GUIDE_INSTALL [=[Take the one zip whose build matches the module: the 32-bit build for a 32-bit
QMSN.dll, the 64-bit build for a 64-bit one. Never unpack both into one folder:
they hold files of the same names. Explorer's "Extract All" makes a folder of
its own: copy serial_capture.exe from it into the module's folder (C:\bench,
say). Windows needs nothing else.]=])
  set(GUIDE_OWN_WINDOW [=[Started from Explorer or a shortcut, the program has a window of its own,
which closes when the program ends. When it ends by itself (a report below
says why), it first says

    serial_capture: press Enter to close this window

and waits for Enter. Started from a command prompt, or with its input
redirected, it does not wait.

]=])
  set(GUIDE_START [=[C:\bench\serial_capture.exe D:\logs\shift.csv]=])
  set(GUIDE_LOG_EXAMPLE [=[C:\bench\SN.csv]=])
  set(GUIDE_FOLDER_EXAMPLE [=[C:\bench]=])
  set(GUIDE_ABSOLUTE [=[D:\logs\shift.csv]=])
  set(GUIDE_FOLDER [=[D:\logs\]=])
  set(GUIDE_SEPARATORS [=["\" or "/"]=])
  set(GUIDE_FOLDER_CODE 0x00000150)
  set(GUIDE_SYNC FlushFileBuffers)
  set(GUIDE_STOP "Close the console window, or press Ctrl+C.")
  set(GUIDE_HELD_STOP ", Ctrl+Break or by closing its window")
  set(GUIDE_SECOND_STOP ", a Ctrl+Break or closing the window")
  set(GUIDE_DOT [=[.\]=])
  set(GUIDE_SWITCHES [=[


A single /word with no \, / or dot in it (/v) is refused the same way, but /h
and /help, in any case, show the usage as /? and -? do; a log at that path is
given as \v:

    serial_capture: /v is not an option (a log of that name is \v)

An option that could name no file on Windows (/h:, "/ ", -*) is refused
without a name to use instead:

    serial_capture: /h: is not an option, nor a name Windows keeps for a file]=])
  # A bracket argument drops the line end right after its opening: the texts that start
  # with an empty line start with two.
  # What Windows says, in English, after each report.
  set(GUIDE_WORDS_NOT_FOUND "QMSN.dll: The specified module could not be found.")
  set(GUIDE_WORDS_NEEDS_A_FILE "QMSN.dll: The specified module could not be found.")
  set(GUIDE_WORDS_IMPORT "QMSN.dll: The specified procedure could not be found.")
  set(GUIDE_WORDS_NO_ENTRY "QMSN.dll: The specified procedure could not be found.")
  set(GUIDE_WORDS_TOO_LONG [=[D:\logs\...\shift.csv: The filename or extension is too long.]=])
  # Windows keeps the current folder readable while a program runs in it.
  set(GUIDE_CWD_ENTRY "")
  set(GUIDE_OPEN_CODE 0x00000003)
  set(GUIDE_WORDS_OPEN [=[D:\logs\shift.csv: The system cannot find the path specified.]=])
  set(GUIDE_DENIED_CODE 0x00000005)
  set(GUIDE_WORDS_DENIED [=[D:\logs\shift.csv: Access is denied.]=])
  set(GUIDE_DENIED_MORE [=[ A folder made at the log's path since the start gives this code too.]=])
  set(GUIDE_FULL_CODE 0x00000070)
  set(GUIDE_WORDS_FULL [=[D:\logs\shift.csv: There is not enough space on the disk.]=])
  set(GUIDE_WORDS_SYNC
    [=[D:\logs\shift.csv: The request could not be performed because of an I/O device error.]=])
  set(GUIDE_COLON_ENTRY [=[log path refused,ERR:0x0000007B
  serial_capture: D:\logs\shift 10:30.csv: a ':' other than the one after a drive letter makes the records a hidden stream of another file; choose a name without one
    Windows would hide the records in a stream of another file. Choose a name
    without one.
log path refused,ERR:0x0000007B
  serial_capture: \\?\D:\bench\..\logs\shift.csv: a path that starts \\?\ takes ".." and "." as names, which no file has; write the path without them
    Windows passes such a path on as it is written. Write it without the \\?\,
    or without the ".." and ".".
]=])
  # The bench's ordinary faults beyond the ones every platform has.
  set(GUIDE_MORE_FAULTS [=[fopen failed,ERR:0x00000020
  serial_capture: D:\logs\shift.csv: The process cannot access the file because it is being used by another process.
    Another program holds the log open without sharing it (a spreadsheet, an
    editor). Keep the program running and close the log there: the tokens
    shown meanwhile are held and written, in order, at the next token.
fflush failed,ERR:0x00000021
  serial_capture: D:\logs\shift.csv: The process cannot access the file because another process has locked a portion of the file.
    Another program has locked part of the log. Close the log there and keep
    the program running: held records are written at the next token.
fopen failed,ERR:0x00000035
  serial_capture: \\server\share\shift.csv: The network path was not found.
fopen failed,ERR:0x00000043
  serial_capture: \\server\share\shift.csv: The network name cannot be found.
fflush failed,ERR:0x00000040
  serial_capture: \\server\share\shift.csv: The specified network name is no longer available.
    The file server, or its share, cannot be reached. Bring the server or the
    network back and keep the program running: held records are written at
    the next token.
fopen failed,ERR:0x00000015 / fflush failed,ERR:0x00000015
  serial_capture: \\server\share\shift.csv: The device is not ready.
    The disk or the share does not answer (a file server restarting). Keep the
    program running: held records are written at the next token.
fopen failed,ERR:0x00000013
  serial_capture: E:\shift.csv: The media is write protected.
    The stick or card is locked against writing. Unlock it and keep the
    program running: held records are written at the next token.
]=])
  set(GUIDE_DEVICE_CODE 0x000004B0)
  set(GUIDE_WORDS_DEVICE "COM1: not a file on a disk but a device or a pipe, which would keep no record (Windows keeps CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 for devices in every folder, with any extension); the records are held: start the program with another log name")
  set(GUIDE_DEVICE_NAMES "COM1, AUX, NUL, com1.txt, in any folder")
  set(GUIDE_UNMOUNTED_CODE 0x00000015)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  set(GUIDE_PLATFORM "Linux ${CMAKE_SYSTEM_PROCESSOR}")
  set(GUIDE_BITNESS "The module must be built for this machine's architecture.")
  set(GUIDE_PROGRAM serial_capture)
  set(GUIDE_MODULE libQMSN.so)
  set(BRIDGE_GUIDE_BITNESS "It loads a standard module built for ${CMAKE_SYSTEM_PROCESSOR} only, into the Linux ${CMAKE_SYSTEM_PROCESSOR} serial_capture.")
  # The bridge's words for its own faults, as the C library and glibc's loader give them.
  set(BRIDGE_WORDS_NO_CONF "/opt/bench/QMSN.conf: No such file or directory")
  set(BRIDGE_WORDS_CONF_DENIED "/opt/bench/QMSN.conf: Permission denied")
  set(BRIDGE_WORDS_NO_MODULE "/opt/bench/libtoken-pkcs11.so: cannot open shared object file: No such file or directory")
  set(BRIDGE_WORDS_BITNESS "/opt/bench/libtoken-pkcs11.so: wrong ELF class: ELFCLASS32")
  set(GUIDE_INSTALL "In the module's directory: tar xzf serial_capture-@PROJECT_VERSION@-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz")
  string(CONFIGURE "${GUIDE_INSTALL}" GUIDE_INSTALL @ONLY)
  set(GUIDE_OWN_WINDOW "")
  set(GUIDE_START "/opt/bench/serial_capture /var/log/bench/shift.csv")
  set(GUIDE_LOG_EXAMPLE "/opt/bench/SN.csv")
  set(GUIDE_FOLDER_EXAMPLE "/opt/bench")
  set(GUIDE_ABSOLUTE "/var/log/bench/shift.csv")
  set(GUIDE_FOLDER "/var/log/bench/")
  set(GUIDE_SEPARATORS [=["/"]=])
  set(GUIDE_FOLDER_CODE 0x00000015)
  set(GUIDE_SYNC fdatasync)
  set(GUIDE_STOP "Press Ctrl+C, or end the process.")
  set(GUIDE_HELD_STOP " (or SIGTERM, SIGHUP)")
  set(GUIDE_SECOND_STOP " (or SIGTERM, SIGHUP)")
  set(GUIDE_DOT "./")
  set(GUIDE_SWITCHES "")
  # What Linux says after each report.
  set(GUIDE_WORDS_NOT_FOUND "libQMSN.so: cannot open shared object file: No such file or directory")
  set(GUIDE_WORDS_NEEDS_A_FILE "libhelper.so: cannot open shared object file: No such file or directory")
  set(GUIDE_WORDS_IMPORT "/opt/bench/libQMSN.so: undefined symbol: <the function's name>")
  set(GUIDE_WORDS_BAD_FORMAT "/opt/bench/libQMSN.so: wrong ELF class: ELFCLASS32")
  set(GUIDE_WORDS_NO_ENTRY "/opt/bench/libQMSN.so: undefined symbol: C_GetFunctionList")
  set(GUIDE_WORDS_TOO_LONG "/var/log/.../shift.csv: File name too long")
  # An entry of its own, with its line end: Windows has no such report.
  set(GUIDE_CWD_ENTRY "GetCurrentDirectory failed,ERR:0x00000002
  serial_capture: the current directory: No such file or directory
    The directory the program was started in is gone. Start it from another
    one.
")
  set(GUIDE_OPEN_CODE 0x00000002)
  set(GUIDE_WORDS_OPEN "/var/log/bench/shift.csv: No such file or directory")
  set(GUIDE_DENIED_CODE 0x0000000D)
  set(GUIDE_WORDS_DENIED "/var/log/bench/shift.csv: Permission denied")
  set(GUIDE_DENIED_MORE "")
  set(GUIDE_FULL_CODE 0x0000001C)
  set(GUIDE_WORDS_FULL "/var/log/bench/shift.csv: No space left on device")
  set(GUIDE_WORDS_SYNC "/var/log/bench/shift.csv: Input/output error")
  # A ':' is a letter like any other here.
  set(GUIDE_COLON_ENTRY "")
  set(GUIDE_MORE_FAULTS [=[fopen failed,ERR:0x0000001E
  serial_capture: /media/stick/shift.csv: Read-only file system
    The stick or disk is mounted read-only. Mount it for writing and keep the
    program running: held records are written at the next token.
fopen failed,ERR:0x00000014
  serial_capture: /var/log/bench/shift.csv: Not a directory
    A file stands where the path has a folder. Stop the program and start it
    with a log in a folder.
fopen failed,ERR:0x00000015
  serial_capture: /var/log/bench/shift.csv: Is a directory
    A folder has been made at the log's path since the start. Remove it, or
    stop the program and start it with another log.
fflush failed,ERR:0x0000007A
  serial_capture: /var/log/bench/shift.csv: Disk quota exceeded
    This user may write no more on that disk. Make room and keep the program
    running: held records are written at the next token.
fflush failed,ERR:0x0000001B
  serial_capture: /var/log/bench/shift.csv: File too large
    The log has reached the largest file this user may write (ulimit -f).
    Rotate the log and keep the program running.
fopen failed,ERR:0x0000006B / fflush failed,ERR:0x0000006B
  serial_capture: /mnt/share/shift.csv: Transport endpoint is not connected
    The share's FUSE client has lost its server. Mount the share again and
    keep the program running: held records are written at the next token.
fopen failed,ERR:0x00000005 / fflush failed,ERR:0x00000005
  serial_capture: /mnt/share/shift.csv: Input/output error
    The disk or the share failed the call, or the file server is away. Check
    it and keep the program running: held records are written at the next
    token.
]=])
  set(GUIDE_DEVICE_CODE 0x00000013)
  set(GUIDE_WORDS_DEVICE "/dev/null: not a regular file (a FIFO, a terminal or a device), which would keep no record; the records are held: start the program with a file's name")
  set(GUIDE_DEVICE_NAMES "/dev/null, a FIFO, a terminal")
  set(GUIDE_UNMOUNTED_CODE 0x0000007B)
endif()

set(CPACK_PACKAGE_NAME serial_capture)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(bridge_package_name ${CPACK_PACKAGE_NAME}-bridge-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
if(WIN32)
  set(GUIDE_PACKAGE ${CPACK_PACKAGE_FILE_NAME}.zip)
  set(BRIDGE_GUIDE_PACKAGE ${bridge_package_name}.zip)
else()
  set(GUIDE_PACKAGE ${CPACK_PACKAGE_FILE_NAME}.tar.gz)
  set(BRIDGE_GUIDE_PACKAGE ${bridge_package_name}.tar.gz)
endif()

set(guide ${CMAKE_BINARY_DIR}/README.txt)
configure_text_file(${PROJECT_SOURCE_DIR}/docs/operator-guide.txt.in ${guide})
install(FILES ${guide} DESTINATION . COMPONENT program)
set(bridge_guide ${CMAKE_BINARY_DIR}/bridge/README-bridge.txt)
configure_text_file(${PROJECT_SOURCE_DIR}/docs/bridge-guide.txt.in ${bridge_guide})
install(FILES ${bridge_guide} DESTINATION . COMPONENT bridge)
# The licence in each package, so that either one alone carries it.
set(licence ${CMAKE_BINARY_DIR}/LICENSE.txt)
configure_text_file(${PROJECT_SOURCE_DIR}/LICENSE ${licence})
install(FILES ${licence} DESTINATION . COMPONENT program)
install(FILES ${licence} DESTINATION . COMPONENT bridge)

# One archive for the program, one for the bridge that serves standard PKCS#11 modules.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program bridge)
set(CPACK_ARCHIVE_PROGRAM_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_BRIDGE_FILE_NAME ${bridge_package_name})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
