# Reads the dynamic section of every ELF file in the build tree and of every
# one `cmake --install` puts in place, and checks that each folder its RUNPATH
# or RPATH names is absolute or relative to the file's own ($ORIGIN). An empty
# or relative entry is taken relative to the current folder: a program started
# with sudo in a folder others can write to would load their libraries.
# Every installed program, and its namesake in the build tree, must have a
# RUNPATH at all, so the check can't pass by finding no program.
# cmake -DBUILD_DIR=... -DDESTDIR=... -DBINDIR=... -P runpath_test.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${DESTDIR})
set(ENV{DESTDIR} ${DESTDIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install --prefix /usr failed: ${result}")
endif()

# The installed files lie inside the build tree.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${BUILD_DIR}/*)
set(searching "")
set(faults "")
foreach(file ${files})
  # Links are read through their targets; a file another test removed
  # meanwhile is gone.
  if(IS_SYMLINK ${file} OR IS_DIRECTORY ${file} OR NOT EXISTS ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND readelf -d ${file} OUTPUT_VARIABLE dynamic ERROR_QUIET)
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
  foreach(path ${paths})
    list(APPEND searching ${file})
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" folders "${path}")
    string(REPLACE ":" ";" folders "${folders}")
    # foreach(IN LISTS) keeps the empty entries a bare ':' leaves.
    foreach(folder IN LISTS folders)
      if(NOT folder MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
        string(APPEND faults "\n  ${file}: ${path}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "a search path with an empty or relative folder:${faults}")
endif()

file(GLOB programs LIST_DIRECTORIES false ${DESTDIR}/usr/${BINDIR}/*)
if(NOT programs)
  message(FATAL_ERROR "cmake --install put no program in ${DESTDIR}/usr/${BINDIR}")
endif()
foreach(program ${programs})
  get_filename_component(name ${program} NAME)
  set(built ${searching})
  list(FILTER built INCLUDE REGEX "/${name}$")
  list(FILTER built EXCLUDE REGEX "^${DESTDIR}/")
  if(NOT program IN_LIST searching OR NOT built)
    message(FATAL_ERROR "${name}: no RUNPATH, installed or in the build tree, was read")
  endif()
endforeach()
file(REMOVE_RECURSE ${DESTDIR})
