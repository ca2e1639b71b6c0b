# cmake -DWINE=... -DPROBE=odbc_probe.exe -DCLUSTER=<cluster file> -P odbc_probe.cmake
# Runs the ODBC probe under Wine against the tests' PostgreSQL cluster (the
# fixture "pg", tests/pg_cluster.sh), as its stations' role. Wine's ODBC32.dll
# hands the calls to the host's unixODBC of the program's bitness, which
# knows the driver as "PostgreSQL Unicode" (odbc-postgresql, and its :i386
# package for the x86 program).
cmake_minimum_required(VERSION 3.20)
file(STRINGS ${CLUSTER} lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^([a-z_]+)=(.*)$")
    set(cluster_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT cluster_port)
  message(FATAL_ERROR "${CLUSTER} names no cluster's port")
endif()
set(connection "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=${cluster_port};Database=postgres;Uid=${cluster_station};Pwd=${cluster_station_password}")
execute_process(COMMAND ${WINE} ${PROBE} "${connection}"
  INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROBE} under Wine failed (${rc}): ${err}")
endif()
