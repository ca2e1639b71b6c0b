# The tests' throwaway PostgreSQL cluster (tests/pg_cluster.sh) as the ctest
# fixture "pg": started before the first test that requires it, stopped and
# removed after the last, also when a test failed. A test finds it through
# STELLOPROG_PG_CLUSTER=${STELLO_PG_CLUSTER_FILE} (tests/pg_cluster.h).
set(STELLO_PG_CLUSTER_FILE ${CMAKE_BINARY_DIR}/pg-cluster/cluster.txt)
set(STELLO_PG_CLUSTER_SCRIPT ${PROJECT_SOURCE_DIR}/tests/pg_cluster.sh)
foreach(action start stop)
  add_test(NAME pg.${action} COMMAND ${STELLO_PG_CLUSTER_SCRIPT} ${action} ${STELLO_PG_CLUSTER_FILE})
endforeach()
set_tests_properties(pg.start PROPERTIES FIXTURES_SETUP pg)
set_tests_properties(pg.stop PROPERTIES FIXTURES_CLEANUP pg)
