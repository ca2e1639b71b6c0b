# Installs the build tree under DESTDIR, with the prefix /usr and with the
# default /usr/local, and checks that the programs, the USB module and the
# simulated one for rehearsal in their private folder, and the udev rule land
# in their places, that no other library does, and that each program finds
# the module through a RUNPATH.
# cmake -DBUILD_DIR=... -DDESTDIR=... -DBINDIR=... -DMODULE_DIR=... -DRULES_DIR=... -DRULE=... -P install_test.cmake
# RULES_DIR is the build's STELLO_UDEV_RULES_DIR; empty: chosen by the prefix.
cmake_minimum_required(VERSION 3.20)

# Prefix to where its rule belongs when the build leaves that to the prefix.
set(rule_folder_/usr /usr/lib/udev/rules.d)
set(rule_folder_/usr/local /etc/udev/rules.d)

foreach(prefix /usr /usr/local)
  if(NOT RULES_DIR)
    set(rules ${rule_folder_${prefix}})
  elseif(IS_ABSOLUTE ${RULES_DIR})
    set(rules ${RULES_DIR})
  else()
    set(rules ${prefix}/${RULES_DIR})
  endif()

  file(REMOVE_RECURSE ${DESTDIR})
  set(ENV{DESTDIR} ${DESTDIR})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} failed: ${result}")
  endif()
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${DESTDIR} ${DESTDIR}/*)
  string(REGEX REPLACE "^/" "" root ${prefix})
  set(expected
    ${root}/${BINDIR}/stelloprog
    ${root}/${BINDIR}/stelloprog-show
    ${root}/${MODULE_DIR}/libcp210xmanufacturing.so.1
    ${root}/${MODULE_DIR}/libcp210xmanufacturing.so.1.0.0
    ${root}/${MODULE_DIR}/sim/libcp210xmanufacturing.so.1
    ${root}/${MODULE_DIR}/sim/libcp210xmanufacturing.so.1.0.0)
  string(REGEX REPLACE "^/" "" rule_file ${rules}/${RULE})
  list(APPEND expected ${rule_file})
  foreach(file ${expected})
    if(NOT file IN_LIST installed)
      message(FATAL_ERROR "prefix ${prefix}: ${file} not installed; installed:\n  ${installed}")
    endif()
  endforeach()
  # No other library, such as the fake libusb, nor the module in a folder the
  # loader searches.
  foreach(file ${installed})
    if(file MATCHES "\\.so" AND NOT file IN_LIST expected)
      message(FATAL_ERROR "prefix ${prefix}: ${file} installed as well")
    endif()
  endforeach()

  # The module the programs find is the USB one, which needs libusb; the
  # simulated one doesn't.
  set(lib ${DESTDIR}/${root}/${MODULE_DIR})
  execute_process(COMMAND readelf -d ${lib}/libcp210xmanufacturing.so.1 OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "libusb-1\\.0\\.so\\.0")
    message(FATAL_ERROR "the installed module is not the USB one:\n${dynamic}")
  endif()
  execute_process(COMMAND readelf -d ${lib}/sim/libcp210xmanufacturing.so.1 OUTPUT_VARIABLE dynamic)
  if(dynamic MATCHES "libusb")
    message(FATAL_ERROR "the module for rehearsal is not the simulated one:\n${dynamic}")
  endif()

  # Every program: a RUNPATH to the module's folder, which LD_LIBRARY_PATH
  # comes before, and no RPATH, which would come before it.
  file(GLOB programs ${DESTDIR}/${root}/${BINDIR}/*)
  foreach(program ${programs})
    execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic)
    if(NOT dynamic MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN/\\.\\./${MODULE_DIR}\\]" OR dynamic MATCHES "\\(RPATH\\)")
      message(FATAL_ERROR "${program} has no RUNPATH [$ORIGIN/../${MODULE_DIR}] alone:\n${dynamic}")
    endif()
  endforeach()

  # A rehearsal that reaches the installed USB module is told the installed
  # simulated module's folder; it lists no bridge, so nothing reaches USB.
  file(REAL_PATH ${DESTDIR}/${root}/${MODULE_DIR}/sim sim_folder)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH CP210X_SIM_STATE=${DESTDIR}/state.json
                          ${DESTDIR}/${root}/${BINDIR}/stelloprog
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  string(FIND "${err}" "rehearse with LD_LIBRARY_PATH=${sim_folder}\n" at)
  if(at EQUAL -1 OR NOT out STREQUAL "Found 0 devices\n")
    message(FATAL_ERROR "prefix ${prefix}: a rehearsal on the installed USB module is not sent to ${sim_folder}:\n"
                        "${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${DESTDIR})
