#include "pg_cluster.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "ledger/ledger.h"

namespace {

const char clusterVariable[] = "STELLOPROG_PG_CLUSTER";

std::string clusterFile() {
    const char* file = getenv(clusterVariable);
    return file == nullptr ? "" : file;
}

// Runs tests/pg_cluster.sh with `action` on the cluster's file.
bool runScript(const std::string& action, const std::string& file, std::string* error) {
    const std::string command = std::string("'") + PG_CLUSTER_SCRIPT + "' " + action + " '" + file + "'";
    if (system(command.c_str()) == 0) return true;
    *error = command + " failed";
    return false;
}

class OwnCluster : public testing::Environment {
public:
    void SetUp() override {
        if (!clusterFile().empty()) return;
        char folder[] = "/tmp/stelloprog-pg-info-XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        file_ = folder_ + "/cluster.txt";
        std::string error;
        if (runScript("start", file_, &error)) setenv(clusterVariable, file_.c_str(), 1);
    }
    void TearDown() override {
        if (file_.empty()) return;
        std::string error;
        runScript("stop", file_, &error);
        rmdir(folder_.c_str());
        unsetenv(clusterVariable);
    }

private:
    std::string folder_, file_;
};

}  // namespace

std::string PgCluster::uri(const PgRole& role, const std::string& database) const {
    return "postgresql://" + role.name + ":" + role.password + "@" + host + ":" + port + "/" + database;
}

std::string PgCluster::connectionString(const PgRole& role, const std::string& database) const {
    return "Driver={PostgreSQL Unicode};Server=" + host + ";Port=" + port + ";Database=" + database +
           ";Uid=" + role.name + ";Pwd=" + connectionValue(role.password);
}

bool pgCluster(PgCluster* cluster, std::string* error) {
    const std::string file = clusterFile();
    if (file.empty()) {
        *error = std::string(clusterVariable) + " names no cluster: run the tests through ctest";
        return false;
    }
    std::ifstream in(file);
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (values["port"].empty()) {
        *error = file + " names no cluster's port: did tests/pg_cluster.sh start it?";
        return false;
    }
    cluster->port = values["port"];
    cluster->socket = values["socket"];
    const std::pair<const char*, PgRole*> roles[] = {
        {"super", &cluster->super}, {"admin", &cluster->admin}, {"station", &cluster->station}, {"outsider", &cluster->outsider}};
    for (const auto& role : roles) {
        role.second->name = values[role.first];
        role.second->password = values[std::string(role.first) + "_password"];
    }
    return true;
}

bool runSql(const PgCluster& cluster, const PgRole& role, const std::string& database, const std::string& sql,
            std::vector<SqlRow>* rows, OdbcError* error) {
    OdbcSession session;
    return session.connect(cluster.connectionString(role, database), 10, error) &&
           session.run(sql, {}, rows, error);
}

bool crashServer(std::string* error) {
    return runScript("crash", clusterFile(), error);
}

bool restartServer(std::string* error) {
    return runScript("restart", clusterFile(), error);
}

ScratchDatabase::ScratchDatabase(const PgCluster& cluster) : cluster_(cluster), name_("ledger_" + newRunId().substr(0, 12)) {
    OdbcError error;
    if (!runSql(cluster_, cluster_.super, "postgres", "CREATE DATABASE " + name_ + " OWNER " + cluster_.admin.name,
                nullptr, &error)) {
        error_ = "CREATE DATABASE " + name_ + ": " + error.message;
    }
}

ScratchDatabase::~ScratchDatabase() {
    OdbcError error;
    runSql(cluster_, cluster_.super, "postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", nullptr, &error);
}

void addPgClusterEnvironment() {
    testing::AddGlobalTestEnvironment(new OwnCluster);
}

void PgTest::SetUp() {
    std::string error;
    ASSERT_TRUE(pgCluster(&cluster, &error)) << error;
    database = std::make_unique<ScratchDatabase>(cluster);
    ASSERT_EQ(database->error(), "");
    char pattern[] = "/tmp/stelloprog-pg-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
}

void PgTest::TearDown() {
    std::error_code failed;
    if (!folder.empty()) std::filesystem::remove_all(folder, failed);
}
