// The tests' throwaway PostgreSQL cluster (tests/pg_cluster.sh), for any
// test that needs a database ledger: ctest starts it once for the whole run
// (fixture "pg") and names its file in STELLOPROG_PG_CLUSTER; a test program
// run by hand starts one of its own (PgClusterEnvironment).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ledger/odbc.h"

struct PgRole {
    std::string name, password;
};

struct PgCluster {
    std::string host = "127.0.0.1";
    std::string port;
    std::string socket;  // the folder of its unix socket
    PgRole super;        // the cluster's superuser
    PgRole admin;        // the ledger's administrator: CREATEROLE, owns the test databases
    PgRole station;      // stelloprog_station, the stations' role
    PgRole outsider;     // may log in and nothing more

    // "postgresql://role:password@127.0.0.1:port/database"
    std::string uri(const PgRole& role, const std::string& database) const;
    // The same as an ODBC connection string, without "odbc:", for the
    // driver unixODBC knows as "PostgreSQL Unicode" (Linux, and Wine's
    // programs of either bitness, which reach the host's unixODBC).
    std::string connectionString(const PgRole& role, const std::string& database) const;
};

// The cluster STELLOPROG_PG_CLUSTER names; false and why when there is none.
bool pgCluster(PgCluster* cluster, std::string* error);

// Runs `sql` as `role` in `database`; the first result's rows in `rows`.
bool runSql(const PgCluster& cluster, const PgRole& role, const std::string& database, const std::string& sql,
            std::vector<SqlRow>* rows, OdbcError* error);

// The server stopped at once, as by a power cut, and started again on the
// same port.
bool crashServer(std::string* error);
bool restartServer(std::string* error);

// A database of its own, owned by the ledger's administrator, dropped at
// the end.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const PgCluster& cluster);
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;
    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }  // empty when it was made

private:
    const PgCluster& cluster_;
    std::string name_;
    std::string error_;
};

// A test on the cluster: a scratch database and a temporary folder of its
// own, both gone at the end.
class PgTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    PgCluster cluster;
    std::unique_ptr<ScratchDatabase> database;
    std::string folder;
};

// For a gtest program: starts a cluster of its own when ctest gave none
// (STELLOPROG_PG_CLUSTER unset), and stops it at the end.
void addPgClusterEnvironment();
