# Run by CPack after the Windows zip is written (CPACK_POST_BUILD_SCRIPTS):
# checks that it holds the README and, in x64\ and x86\, the programs and
# the simulated DLL with stelloprog-sim.exe in rehearsal\, and the database
# ledger's schema in share\stelloprog\, that every .exe and .dll sits in the
# folder of its own bitness, that each program of one folder is in the other as
# well, and that no CP210xManufacturing.dll lies beside a program.
cmake_minimum_required(VERSION 3.20)
set(zip ${CPACK_PACKAGE_FILES})
set(dir ${CPACK_TOPLEVEL_DIRECTORY}/zip-check)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "can't unpack ${zip}")
endif()
# Everything sits in a folder named like the zip.
set(top ${dir}/${CPACK_PACKAGE_FILE_NAME})
file(GLOB_RECURSE held LIST_DIRECTORIES false RELATIVE ${top} ${top}/*)

set(faults "")
foreach(file README.txt x64/stelloprog.exe x86/stelloprog.exe x64/stelloprog-show.exe x86/stelloprog-show.exe
             x64/stelloprog-station.exe x86/stelloprog-station.exe
             x64/rehearsal/CP210xManufacturing.dll x86/rehearsal/CP210xManufacturing.dll
             x64/rehearsal/stelloprog-sim.exe x86/rehearsal/stelloprog-sim.exe
             share/stelloprog/schema.sql)
  if(NOT file IN_LIST held)
    list(APPEND faults "${file} is missing")
  endif()
endforeach()

set(format_x64 pei-x86-64)
set(format_x86 pei-i386)
set(other_x64 x86)
set(other_x86 x64)
foreach(file IN LISTS held)
  if(file MATCHES "^(x64|x86)/(.*)$")
    set(bits ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(name STREQUAL "CP210xManufacturing.dll")
      list(APPEND faults "${file} would be taken for the vendor's DLL")
    endif()
    if(name MATCHES "\\.exe$" AND NOT "${other_${bits}}/${name}" IN_LIST held)
      list(APPEND faults "${file} has no ${other_${bits}}/${name}")
    endif()
    if(name MATCHES "\\.(exe|dll)$")
      execute_process(COMMAND ${CPACK_STELLO_OBJDUMP} -f ${top}/${file} OUTPUT_VARIABLE header)
      if(NOT header MATCHES "file format ${format_${bits}}")
        list(APPEND faults "${file} is not ${format_${bits}}")
      endif()
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${dir})
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${zip}:\n  ${text}")
endif()
message(STATUS "${zip}: ${held}")
