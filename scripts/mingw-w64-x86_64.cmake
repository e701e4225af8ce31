# CMake toolchain for 64-bit Windows programs built on Linux with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix). Qt comes from the folder that scripts/windows-qt.sh builds,
# named by QUILLMARSH_QT_DIR (a cache variable or the environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplet x86_64-w64-mingw32)
# The POSIX-thread variant, whatever alternative the machine has chosen: Qt was built with it,
# and its runtime DLLs are the ones shipped beside the program.
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

if(NOT QUILLMARSH_QT_DIR AND DEFINED ENV{QUILLMARSH_QT_DIR})
    set(QUILLMARSH_QT_DIR $ENV{QUILLMARSH_QT_DIR})
endif()
set(QUILLMARSH_QT_DIR "${QUILLMARSH_QT_DIR}" CACHE PATH "Qt built for MinGW-w64 x86_64")
# try_compile projects see this file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLMARSH_QT_DIR)

# Libraries and packages from the Windows side only; programs (moc, rcc) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${QUILLMARSH_QT_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
