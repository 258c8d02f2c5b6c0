# Cross-builds the Windows program on Debian with MinGW-w64 (x86-64).
# The -posix compilers carry the winpthreads threading model that std::thread and
# std::mutex need; the default win32-model ones lack them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV7_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV7_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV7_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QV7_MINGW_PREFIX}-windres)

# Look for libraries and headers in the MinGW sysroot only, never in the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${QV7_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross-built test programs run under Wine: ctest lists and runs them through it. The
# prefix and the server come from the environment (scripts/wine-env.sh sets them up).
find_program(QV7_WINE wine)
if(QV7_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
endif()
