// How a database ledger's `where` is read: the URI taken apart into the
// PostgreSQL driver's connection string, "odbc:" taken as it is, and every
// text that can't be read refused with the reason.
#include "database_where.h"

#include <gtest/gtest.h>

#include "database_ledger.h"

namespace {

struct WhereCase {
    const char* name;
    const char* where;
    const char* connection;   // nullptr: refused
    const char* description;  // or, when refused, a part of the reason
};

const WhereCase whereCases[] = {
    {"full_uri", "postgresql://station:secret@db.line:5433/line3",
     "Driver={PostgreSQL Unicode};Server=db.line;Port=5433;Database=line3;Uid=station;Pwd=secret",
     "PostgreSQL at db.line:5433/line3"},
    {"short_scheme", "postgres://db/line3", "Driver={PostgreSQL Unicode};Server=db;Database=line3",
     "PostgreSQL at db/line3"},
    {"percent_decoded_and_quoted", "postgresql://st%40tion:p%3Bw%7Dx@db/l%20ine",
     "Driver={PostgreSQL Unicode};Server=db;Database={l ine};Uid=st@tion;Pwd={p;w}}x}", "PostgreSQL at db/l ine"},
    {"bare_at_in_password", "postgresql://station:a@b@db/line", "Driver={PostgreSQL Unicode};Server=db;Database=line;Uid=station;Pwd=a@b",
     "PostgreSQL at db/line"},
    {"ipv6_host", "postgresql://u@[::1]:5432/d", "Driver={PostgreSQL Unicode};Server=::1;Port=5432;Database=d;Uid=u",
     "PostgreSQL at ::1:5432/d"},
    {"nothing_but_scheme", "postgresql://", "Driver={PostgreSQL Unicode}", "PostgreSQL at the local socket"},
    {"sslmode", "postgresql://db/line?sslmode=require", "Driver={PostgreSQL Unicode};Server=db;Database=line;SSLMode=require",
     "PostgreSQL at db/line"},
    {"odbc_string", "odbc:Driver={PostgreSQL Unicode(x64)};Server=db;Port=5432;Database=line;Uid=s;Pwd={a;b}",
     "Driver={PostgreSQL Unicode(x64)};Server=db;Port=5432;Database=line;Uid=s;Pwd={a;b}", "PostgreSQL at db:5432/line"},
    {"odbc_dsn", "odbc:DSN=line3", "DSN=line3", "the ODBC data source line3"},
    {"odbc_nothing", "odbc:", nullptr, "no connection string"},
    {"port_not_a_number", "postgresql://db:54x2/line", nullptr, "the port \"54x2\" is not a number"},
    {"port_too_high", "postgresql://db:65536/line", nullptr, "not a number from 1 to 65535"},
    {"port_empty", "postgresql://db:/line", nullptr, "the port \"\""},
    {"bad_percent", "postgresql://u:ab%zz@db/line", nullptr, "the password holds a '%' not followed by two hex digits"},
    {"percent_at_end", "postgresql://db/line%4", nullptr, "the database name holds a '%'"},
    {"unknown_parameter", "postgresql://db/line?connect_timeout=3", nullptr,
     "parameter \"connect_timeout\" is not one a ledger takes (known: sslmode)"},
    {"parameter_without_value", "postgresql://db/line?sslmode", nullptr, "has no '=' and value"},
    {"fragment", "postgresql://u:pass#word@db/line", nullptr, "no fragment"},
    {"several_hosts", "postgresql://db1,db2/line", nullptr, "several hosts"},
    {"unclosed_bracket", "postgresql://[::1/line", nullptr, "opens a '[' it doesn't close"},
    {"slash_in_database", "postgresql://db/line/3", nullptr, "holds a '/'"},
};

class Where : public testing::TestWithParam<WhereCase> {};

TEST_P(Where, ReadsOrRefuses) {
    const WhereCase& c = GetParam();
    DatabaseWhere where;
    std::string error;
    const bool read = readDatabaseWhere(c.where, &where, &error);
    if (c.connection == nullptr) {
        EXPECT_FALSE(read) << where.connectionString;
        EXPECT_NE(error.find(c.description), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(where.connectionString, c.connection);
    EXPECT_EQ(where.description, c.description);
}

std::string caseName(const testing::TestParamInfo<WhereCase>& c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Where, testing::ValuesIn(whereCases), caseName);

TEST(Where, NoRefusalRepeatsThePassword) {
    DatabaseWhere where;
    std::string error;
    EXPECT_FALSE(readDatabaseWhere("postgresql://u:Geheim%zz@db/line", &where, &error));
    EXPECT_EQ(error.find("Geheim"), std::string::npos) << error;
}

TEST(Where, NamesADatabase) {
    const std::pair<const char*, bool> cases[] = {
        {"postgresql://db/line", true}, {"postgres://db/line", true}, {"odbc:DSN=x", true},
        {"/srv/line3", false},          {"line3", false},             {"postgresql:/db", false},
    };
    for (const auto& c : cases) EXPECT_EQ(namesDatabase(c.first), c.second) << c.first;
}

TEST(Where, AMalformedWhereOpensNoLedger) {
    std::string error;
    EXPECT_EQ(openDatabaseLedger("postgresql://db:0/line", "", &error), nullptr);
    EXPECT_NE(error.find("can't read the ledger's URI: the port \"0\""), std::string::npos) << error;
}

}  // namespace
