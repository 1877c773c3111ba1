# cpack: a zip per Windows build, a tar.gz for Linux, each with the program and the
# operator's guide at the top level, so that "extract here" in the module's folder puts the
# program beside the module; and the same for the bridge with its sample QMSN.conf.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME windows-x86)
    set(GUIDE_PLATFORM "Windows, 32-bit")
    set(GUIDE_BITNESS "This build loads a 32-bit QMSN.dll only; use the x64 build for a 64-bit one.")
  else()
    set(CPACK_SYSTEM_NAME windows-x64)
    set(GUIDE_PLATFORM "Windows, 64-bit")
    set(GUIDE_BITNESS "This build loads a 64-bit QMSN.dll only; use the x86 build for a 32-bit one.")
  endif()
  set(GUIDE_PROGRAM serial_capture.exe)
  set(GUIDE_MODULE QMSN.dll)
  set(GUIDE_INSTALL "Explorer's \"Extract All\" makes a folder of its own: copy serial_capture.exe from
it into the module's folder (C:\\bench, say). Windows needs nothing else.")
  set(GUIDE_START "C:\\bench\\serial_capture.exe D:\\logs\\shift.csv")
  set(GUIDE_LOG_EXAMPLE "C:\\bench\\SN.csv")
  set(GUIDE_ABSOLUTE "D:\\logs\\shift.csv")
  set(GUIDE_SYNC FlushFileBuffers)
  set(GUIDE_STOP "Close the console window, or press Ctrl+C.")
  set(GUIDE_HELD_STOP ", Ctrl+Break or by closing its window")
  set(GUIDE_DOT ".\\")
  set(GUIDE_SWITCHES "
A single /word with no \\, / or dot in it (/v) is refused the same way, but /h and
/help, in any case, show the usage as /? does; a log at that path is given as \\v.")
  # What Windows says, in English, after each report.
  set(GUIDE_WORDS_NOT_FOUND "QMSN.dll: The specified module could not be found.")
  set(GUIDE_WORDS_IMPORT "QMSN.dll: The specified procedure could not be found.")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(GUIDE_WORDS_BAD_FORMAT "QMSN.dll is not a valid Win32 application. (this program is 32-bit and loads only a 32-bit QMSN.dll)")
  else()
    set(GUIDE_WORDS_BAD_FORMAT "QMSN.dll is not a valid Win32 application. (this program is 64-bit and loads only a 64-bit QMSN.dll)")
  endif()
  set(GUIDE_WORDS_NO_ENTRY "QMSN.dll: The specified procedure could not be found.")
  set(GUIDE_WORDS_TOO_LONG "D:\\logs\\...\\shift.csv: The filename or extension is too long.")
  # Windows keeps the current folder readable while a program runs in it.
  set(GUIDE_CWD_ENTRY "")
  set(GUIDE_OPEN_CODE 0x00000003)
  set(GUIDE_WORDS_OPEN "D:\\logs\\shift.csv: The system cannot find the path specified.")
  set(GUIDE_FULL_CODE 0x00000070)
  set(GUIDE_WORDS_FULL "D:\\logs\\shift.csv: There is not enough space on the disk.")
  set(GUIDE_WORDS_SYNC
    "D:\\logs\\shift.csv: The request could not be performed because of an I/O device error.")
  set(GUIDE_COLON_ENTRY "log path refused,ERR:0x0000007B
  serial_capture: D:\\logs\\shift 10:30.csv: a ':' other than the one after a drive letter makes the records a hidden stream of another file; choose a name without one
    Windows would hide the records in a stream of another file. Choose a name without one.
")
  set(GUIDE_DEVICE_CODE 0x000004B0)
  set(GUIDE_WORDS_DEVICE "COM1: not a file on a disk but a device or a pipe, ...")
  set(GUIDE_DEVICE_NAMES "COM1, AUX, NUL, com1.txt, in any folder")
  set(GUIDE_UNMOUNTED_CODE 0x00000015)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  set(GUIDE_PLATFORM "Linux")
  set(GUIDE_BITNESS "The module must be built for this machine's architecture.")
  set(GUIDE_PROGRAM serial_capture)
  set(GUIDE_MODULE libQMSN.so)
  set(GUIDE_INSTALL "In the module's directory: tar xzf serial_capture-@PROJECT_VERSION@-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz")
  string(CONFIGURE "${GUIDE_INSTALL}" GUIDE_INSTALL @ONLY)
  set(GUIDE_START "/opt/bench/serial_capture /var/log/bench/shift.csv")
  set(GUIDE_LOG_EXAMPLE "/opt/bench/SN.csv")
  set(GUIDE_ABSOLUTE "/var/log/bench/shift.csv")
  set(GUIDE_SYNC fdatasync)
  set(GUIDE_STOP "Press Ctrl+C, or end the process.")
  set(GUIDE_HELD_STOP " (or SIGTERM, SIGHUP)")
  set(GUIDE_DOT "./")
  set(GUIDE_SWITCHES "")
  # What Linux says after each report.
  set(GUIDE_WORDS_NOT_FOUND "libQMSN.so: cannot open shared object file: No such file or directory")
  set(GUIDE_WORDS_IMPORT "/opt/bench/libQMSN.so: undefined symbol: <the function's name>")
  set(GUIDE_WORDS_BAD_FORMAT "/opt/bench/libQMSN.so: wrong ELF class: ELFCLASS32")
  set(GUIDE_WORDS_NO_ENTRY "/opt/bench/libQMSN.so: undefined symbol: C_GetFunctionList")
  set(GUIDE_WORDS_TOO_LONG "/var/log/.../shift.csv: File name too long")
  # An entry of its own, with its line end: Windows has no such report.
  set(GUIDE_CWD_ENTRY "GetCurrentDirectory failed,ERR:0x00000002
  serial_capture: the current directory: No such file or directory
    The directory the program was started in is gone. Start it from another one.
")
  set(GUIDE_OPEN_CODE 0x00000002)
  set(GUIDE_WORDS_OPEN "/var/log/bench/shift.csv: No such file or directory")
  set(GUIDE_FULL_CODE 0x0000001C)
  set(GUIDE_WORDS_FULL "/var/log/bench/shift.csv: No space left on device")
  set(GUIDE_WORDS_SYNC "/var/log/bench/shift.csv: Input/output error")
  # A ':' is a letter like any other here.
  set(GUIDE_COLON_ENTRY "")
  set(GUIDE_DEVICE_CODE 0x00000013)
  set(GUIDE_WORDS_DEVICE "/dev/null: not a regular file (a FIFO, a terminal or a device), ...")
  set(GUIDE_DEVICE_NAMES "/dev/null, a FIFO, a terminal")
  set(GUIDE_UNMOUNTED_CODE 0x0000007B)
endif()

set(guide ${CMAKE_BINARY_DIR}/README.txt)
configure_file(${PROJECT_SOURCE_DIR}/docs/operator-guide.txt.in ${guide} @ONLY NEWLINE_STYLE UNIX)
if(WIN32)
  # Notepad on older Windows shows a file with bare line feeds as one line.
  file(READ ${guide} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${guide} "${text}")
endif()
install(FILES ${guide} DESTINATION . COMPONENT program)

set(CPACK_PACKAGE_NAME serial_capture)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
# One archive for the program, one for the bridge that serves standard PKCS#11 modules.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program bridge)
set(CPACK_ARCHIVE_PROGRAM_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_BRIDGE_FILE_NAME
  ${CPACK_PACKAGE_NAME}-bridge-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
