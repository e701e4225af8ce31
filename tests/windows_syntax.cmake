# cmake -DSETTINGS=<file> -P windows_syntax.cmake
#
# Compiles, syntax only, each source of the Windows build with mingw's compiler against Qt's own
# headers, one file at a time so that a failure names its file. Headers with Q_OBJECT go
# through moc first, as AUTOMOC would on Windows, and the moc output is checked too. Nothing is
# linked or run: there is no Qt for Windows to link with. SETTINGS (written by
# tests/CMakeLists.txt) sets COMPILER, MOC, STANDARD, SOURCES, INCLUDES, SYSTEM_INCLUDES,
# DEFINITIONS, OPTIONS and WORK_DIR.
cmake_minimum_required(VERSION 3.16)

include(${SETTINGS})
if(NOT COMPILER)
    message(FATAL_ERROR "No mingw C++ compiler (i686-w64-mingw32-g++-posix, Debian package "
                        "g++-mingw-w64-i686): the Windows sources cannot be checked.")
endif()

# Qt's Linux configuration (qconfig.h and friends) serves for Windows, but its mkspec folder
# holds Linux's qplatformdefs.h and has no place in a Windows build.
list(FILTER SYSTEM_INCLUDES EXCLUDE REGEX "/mkspecs/")
list(REMOVE_DUPLICATES SYSTEM_INCLUDES)
set(flags -fsyntax-only -std=c++${STANDARD} ${OPTIONS}
    # Qt marks inline members of exported classes dllimport; gcc warns about each one.
    -Wno-attributes)
foreach(dir IN LISTS INCLUDES)
    list(APPEND flags -I${dir})
endforeach()
foreach(dir IN LISTS SYSTEM_INCLUDES)
    list(APPEND flags -isystem ${dir})
endforeach()
set(defines)
foreach(definition IN LISTS DEFINITIONS)
    list(APPEND defines -D${definition})
endforeach()

file(MAKE_DIRECTORY ${WORK_DIR})
set(failed)

# moc sees the Windows compiler's predefined macros, so that the headers' Q_OS_WIN branches
# are the ones it parses.
execute_process(COMMAND ${COMPILER} -std=c++${STANDARD} ${defines} -dM -E -x c++ /dev/null
    OUTPUT_FILE ${WORK_DIR}/moc_predefs.h RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${COMPILER} cannot list its predefined macros:\n${output}")
endif()

set(checked)
foreach(source IN LISTS SOURCES)
    if(NOT EXISTS ${source})
        message("FAILED ${source}: no such file")
        list(APPEND failed ${source})
    elseif(source MATCHES "\\.cpp$")
        list(APPEND checked ${source})
    elseif(source MATCHES "\\.h$")
        file(STRINGS ${source} qobject REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
        if(qobject)
            get_filename_component(name ${source} NAME_WE)
            set(moc_output ${WORK_DIR}/moc_${name}.cpp)
            set(moc_flags)
            foreach(dir IN LISTS INCLUDES SYSTEM_INCLUDES)
                list(APPEND moc_flags -I${dir})
            endforeach()
            execute_process(COMMAND ${MOC} --include ${WORK_DIR}/moc_predefs.h ${defines}
                    ${moc_flags} ${source} -o ${moc_output}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
            if(result EQUAL 0)
                list(APPEND checked ${moc_output})
            else()
                message("FAILED ${source} (moc):\n${output}")
                list(APPEND failed ${source})
            endif()
        endif()
    endif()
endforeach()

foreach(source IN LISTS checked)
    execute_process(COMMAND ${COMPILER} ${flags} ${defines} ${source}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
        message("ok     ${source}")
    else()
        message("FAILED ${source}:\n${output}")
        list(APPEND failed ${source})
    endif()
endforeach()

if(failed)
    list(JOIN failed "\n  " failed)
    message(FATAL_ERROR "The Windows build does not compile:\n  ${failed}")
endif()
